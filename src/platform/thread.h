#pragma once

// A thread whose stack size is chosen by its maker; the standard thread only offers the
// system's default, which is too small for some work (building the application context).

#include "platform/system_error.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace zr::platform {

class Thread {
public:
    // Starts `body` on a new thread with a stack of `stack_size` bytes; fails with the
    // system's reason when the thread cannot be made (too little memory, too many threads, a
    // size the system refuses). `body` must not throw.
    static OsResult<Thread> start(std::size_t stack_size, std::function<void()> body);

    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Waits for the body to end if join() has not, so that no thread outlives its owner.
    ~Thread();

    // Waits until the body has returned; afterwards the thread is gone.
    void join();

private:
    struct Handle; // the system's thread, defined per system
    explicit Thread(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle; // null once joined or moved from
};

} // namespace zr::platform

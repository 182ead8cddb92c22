#pragma once

// A thread whose stack size is chosen by its maker; the standard thread only offers the
// system's default, which is too small for some work (building the application context).

#include "base/deleter.h"
#include "platform/system_error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace zr::platform {

class Thread {
public:
    // Starts `body` on a new thread with a stack of `stack_size` bytes; fails with the
    // system's reason when the thread cannot be made (too little memory, too many threads, a
    // size the system refuses). `body` must not throw.
    static OsResult<Thread> start(std::size_t stack_size, std::function<void()> body);

    // A thread assigned over waits for its own body first. Destroying a Thread waits for the
    // body to end if join() has not, so that no thread outlives its owner.
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() = default;

    // Waits until the body has returned; afterwards the thread is gone.
    void join() { m_handle.reset(); }

private:
    struct Handle; // the system's thread, defined per system
    // Per system: waits for the body of `handle` to return, then frees it.
    static void join_and_free(Handle* handle) noexcept;

    explicit Thread(Owned<Handle, join_and_free> handle) : m_handle(std::move(handle)) {}

    Owned<Handle, join_and_free> m_handle; // null once joined or moved from
};

} // namespace zr::platform

#pragma once

// The owner of a POSIX file descriptor (a file, a socket, a pipe): closed when the owner goes,
// or earlier through close(), which reports what closing found. POSIX systems only.

#include <unistd.h>
#include <utility>

namespace zr::platform {

class Fd {
public:
    // Owns `fd`; a negative one stands for none.
    explicit Fd(int fd = -1) noexcept : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            discard();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { discard(); }

    // The descriptor, still owned; negative for none.
    int get() const noexcept { return m_fd; }
    // Closes now and answers close()'s result: a delayed write error may show only here.
    int close() noexcept { return ::close(std::exchange(m_fd, -1)); }

private:
    // Closes without a report, for the owner's end: nobody is left to hear it.
    void discard() noexcept {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
};

} // namespace zr::platform

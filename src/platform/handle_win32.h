#pragma once

// The owner of a Windows handle, shared by the Windows units of the platform layer.

#include <windows.h>

namespace zr::platform::win32 {

// Owns a kernel handle; both null and INVALID_HANDLE_VALUE count as none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(Handle&& other) noexcept : m_handle(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    HANDLE release() {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    // Closes now and reports the result, for handles whose closing can fail a write.
    bool close() {
        bool closed = !valid() || CloseHandle(m_handle) != 0;
        m_handle = nullptr;
        return closed;
    }
    void reset() {
        if (valid())
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

} // namespace zr::platform::win32

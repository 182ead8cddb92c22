#pragma once

// A lock shared by the processes of one user, named by a short text and held by at most one
// of them at a time. It needs no file: the system releases it when its holder ends, however
// that happens, so a killed installer never leaves a folder locked.

#include <string_view>

namespace zr::platform {

class NamedLock {
public:
    enum class State {
        Taken,         // this object holds the lock until it is destroyed
        HeldElsewhere, // another process of this user holds it now
        Unavailable,   // the system could not provide it; nothing is held
    };

    // Tries once, without waiting, to take the lock called `name` (at most 64 ASCII letters,
    // digits and '-'). On Linux it is an abstract socket address, which any local user could
    // occupy: one occupied by another user's process counts as Unavailable, never as held.
    // On Windows it is a mutex of this session.
    static NamedLock try_take(std::string_view name);

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

    State state() const { return m_state; }

private:
    NamedLock(State state, long long handle) : m_state(state), m_handle(handle) {}
    void release();
    // Per system: closes the descriptor or handle a taken lock holds.
    static void close_handle(long long handle) noexcept;

    State m_state;
    // A descriptor on Linux, a HANDLE's value on Windows; -1 for none.
    long long m_handle;
};

} // namespace zr::platform

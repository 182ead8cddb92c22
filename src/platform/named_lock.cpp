#include "platform/named_lock.h"

namespace zr::platform {

NamedLock::NamedLock(NamedLock&& other) noexcept
    : m_state(other.m_state), m_handle(other.m_handle) {
    other.m_handle = -1;
    other.m_state = State::Unavailable;
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        release();
        m_state = other.m_state;
        m_handle = other.m_handle;
        other.m_handle = -1;
        other.m_state = State::Unavailable;
    }
    return *this;
}

NamedLock::~NamedLock() {
    release();
}

void NamedLock::release() {
    if (m_handle != -1)
        close_handle(m_handle);
    m_handle = -1;
}

} // namespace zr::platform

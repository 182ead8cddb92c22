#include "platform/named_lock.h"
#include "platform/text_win32.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace zr::platform {

namespace {

HANDLE as_handle(long long value) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

} // namespace

NamedLock NamedLock::try_take(std::string_view name) {
    // The session's own namespace: a process of another logged-on user cannot reach it.
    // The mutex exists as long as one handle to it is open, so it goes away with its holder
    // however that ends; only whether it already existed is read, never its ownership.
    const std::wstring full = L"Local\\zarnith-remake-" + win32::to_wide(name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, full.c_str());
    // Refused access means a mutex of that name belongs to someone else: not one of ours.
    if (mutex == nullptr)
        return NamedLock(State::Unavailable, -1);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return NamedLock(State::HeldElsewhere, -1);
    }
    return NamedLock(State::Taken, static_cast<long long>(reinterpret_cast<std::intptr_t>(mutex)));
}

void NamedLock::close_handle(long long handle) noexcept {
    CloseHandle(as_handle(handle));
}

} // namespace zr::platform

#pragma once

// RAII owners of the Win32 handles the Windows shell and its loader hold, and the guard of a
// thread's COM apartment. COM's own pointers and memory are owned in com_win32.h.

#include "base/deleter.h"

#include <windows.h>

#include <objbase.h>
#include <type_traits>

namespace zr::shell::win32 {

// An icon loaded from the executable's resources.
using IconPtr = Owned<std::remove_pointer_t<HICON>, DestroyIcon>;

// A GDI brush.
using BrushPtr = Owned<std::remove_pointer_t<HBRUSH>, DeleteObject>;

// An open registry key.
using RegistryKeyPtr = Owned<std::remove_pointer_t<HKEY>, RegCloseKey>;

// A loaded module; release() leaves it loaded for the rest of the process.
using ModulePtr = Owned<std::remove_pointer_t<HMODULE>, FreeLibrary>;

// The calling thread in a single-threaded apartment while the guard lives: it joins with
// `flags` added to COINIT_APARTMENTTHREADED and leaves again for every join that succeeded
// (S_OK and S_FALSE, a thread that was in the apartment already, both count).
class Apartment {
public:
    explicit Apartment(DWORD flags = 0)
        : m_joined(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | flags)) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment() {
        if (SUCCEEDED(m_joined))
            CoUninitialize();
    }

    // CoInitializeEx's answer: RPC_E_CHANGED_MODE for a thread of a multi-threaded apartment.
    HRESULT joined() const { return m_joined; }

private:
    HRESULT m_joined;
};

} // namespace zr::shell::win32

#include "platform/system_error_win32.h"

#include "base/deleter.h"
#include "platform/system_error.h"
#include "platform/text_win32.h"

#include <windows.h>

namespace zr::platform {

namespace {

// The system's message for `code` as its table has it, line break and all; empty where the
// table has none. Language 0: the system's own order (the thread's, the user's, the system's
// language, then English).
std::string system_message(DWORD code) {
    wchar_t* allocated = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
    const Owned<wchar_t, LocalFree> buffer(allocated);
    return length == 0 ? std::string() : win32::from_wide(std::wstring_view(buffer.get(), length));
}

} // namespace

std::string system_error_text(int code) {
    return os_error_text(system_message(static_cast<DWORD>(code)), code);
}

std::string win32::hresult_text(HRESULT result) {
    return hresult_error_text(system_message(static_cast<DWORD>(result)),
                              static_cast<std::uint32_t>(result));
}

std::string win32::hresult_code(HRESULT result) {
    return hresult_number(static_cast<std::uint32_t>(result));
}

} // namespace zr::platform

#include "platform/system_error.h"
#include "platform/text_win32.h"

#include <windows.h>

namespace zr::platform {

namespace {

// Owns a buffer that FormatMessageW allocated.
class LocalBuffer {
public:
    LocalBuffer() = default;
    LocalBuffer(const LocalBuffer&) = delete;
    LocalBuffer& operator=(const LocalBuffer&) = delete;
    ~LocalBuffer() {
        if (m_text != nullptr)
            LocalFree(m_text);
    }
    wchar_t** out() { return &m_text; }
    const wchar_t* get() const { return m_text; }

private:
    wchar_t* m_text = nullptr;
};

} // namespace

std::string system_error_text(int code) {
    LocalBuffer buffer;
    // Language 0: the system's own order (the thread's, the user's, the system's language,
    // then English). The message table ends its texts with a line break, which
    // os_error_text drops.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
    return os_error_text(length == 0 ? std::string()
                                     : win32::from_wide(std::wstring_view(buffer.get(), length)),
                         code);
}

} // namespace zr::platform

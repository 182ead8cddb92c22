#include "platform/path.h"
#include "platform/text_win32.h"

#include <windows.h>

// Windows paths are UTF-16 (std::filesystem::path holds them as such); the page's UTF-8 text
// is converted at this boundary and nowhere else.

namespace zr::platform {

std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
    std::wstring joined = base.native();
    // Windows takes both separators; a base ending in either needs no second one.
    if (joined.empty() || (joined.back() != L'\\' && joined.back() != L'/'))
        joined += L'\\';
    joined += win32::to_wide(component);
    return std::filesystem::path(std::move(joined));
}

std::filesystem::path from_text(std::string_view text) {
    return std::filesystem::path(win32::to_wide(text));
}

std::string to_text(const std::filesystem::path& path) {
    return win32::from_wide(path.native());
}

namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_ascii_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// How many characters at the start of `text` are its root prefix ("\\?\", "\\.\"), before
// the drive or the first component.
std::size_t device_prefix_length(const std::wstring& text) {
    if (text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) &&
        (text[2] == L'?' || text[2] == L'.') && is_separator(text[3]))
        return 4;
    return 0;
}

} // namespace

std::optional<PathFault> path_fault(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    std::size_t at = device_prefix_length(text);
    if (text.size() >= at + 2 && is_ascii_letter(text[at]) && text[at + 1] == L':')
        at += 2;
    if (text.find(L':', at) != std::wstring::npos)
        return PathFault::ColonOutsideTheDrive;
    // "." and ".." are resolved before the system looks at names; any other component that
    // ends in a dot or a space would lose those characters on the way to the disk.
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && !is_separator(text[end]))
            ++end;
        const std::wstring_view component(text.data() + at, end - at);
        if (!component.empty() && component != L"." && component != L".." &&
            (component.back() == L'.' || component.back() == L' '))
            return PathFault::ComponentEndsInDotOrSpace;
        at = end + 1;
    }
    return std::nullopt;
}

OsResult<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty() || win32::has_nul(text))
        return os_fail(ERROR_INVALID_NAME);
    // The first call answers the size needed, terminator included; the second fills it. A
    // current folder that changes in between would answer a larger size: asked again.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return os_fail(static_cast<int>(GetLastError()));
        if (length < full.size()) {
            full.resize(length);
            return std::filesystem::path(std::move(full));
        }
        full.resize(length);
    }
}

std::string folder_identity(const std::filesystem::path& absolute) {
    std::wstring text = absolute.native();
    for (auto& c : text)
        if (c == L'/')
            c = L'\\';
    // "C:\" keeps its separator: without it, "C:" would mean the drive's current folder.
    while (text.size() > 1 && text.back() == L'\\' && !(text.size() == 3 && text[1] == L':'))
        text.pop_back();
    // File names on Windows ignore case the way the invariant upper-casing does.
    if (!text.empty()) {
        const int size =
            LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                          static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
        std::wstring upper(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
        if (size > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                                      static_cast<int>(text.size()), upper.data(), size, nullptr,
                                      nullptr, 0) == size)
            text = std::move(upper);
    }
    return win32::from_wide(text);
}

} // namespace zr::platform

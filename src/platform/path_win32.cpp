#include "platform/path.h"
#include "platform/text_win32.h"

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

} // namespace zr::platform

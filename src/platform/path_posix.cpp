#include "base/utf8.h"
#include "platform/path.h"

namespace zr::platform {

std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
    std::string joined = base.native();
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += component;
    return std::filesystem::path(std::move(joined));
}

// File names are bytes on POSIX systems; UTF-8 text is taken as those bytes.
std::filesystem::path from_text(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string to_text(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

} // namespace zr::platform

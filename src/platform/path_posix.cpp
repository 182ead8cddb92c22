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

namespace zr::platform {

std::optional<PathFault> path_fault(const std::filesystem::path&) {
    return std::nullopt;
}

OsResult<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
    // Only the current folder is added: "a/../b" stays as it is, because ".." after a link
    // leads to the link target's parent, which a lexical rule would get wrong. An empty path
    // names no folder and is refused (EINVAL).
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        return os_fail(error.value());
    return absolute;
}

std::string folder_identity(const std::filesystem::path& absolute) {
    // The existing part is resolved through its links, the rest is normalised as text. When
    // even that fails (a component the system refuses to look at), the text as given still
    // tells equal spellings apart from different ones.
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    std::string text = error ? absolute.lexically_normal().native() : resolved.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace zr::platform

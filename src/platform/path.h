#pragma once

// Paths and their text form. Install paths travel as UTF-8 text between the page and native
// code; these functions are the one place where text becomes a system path and back.

#include <filesystem>
#include <string>
#include <string_view>

namespace zr::platform {

// `base` with one more component appended: the separator ('/' here, '\' on Windows) is
// inserted unless `base` already ends with a separator. Unlike `path::operator/`, an absolute
// or empty `base` gets no special treatment, so "" joined with "x" is "/x".
std::filesystem::path join(const std::filesystem::path& base, std::string_view component);

// The system path named by UTF-8 `text`, used exactly as given (not trimmed, not made
// absolute).
std::filesystem::path from_text(std::string_view text);

// The path as UTF-8 text; what the system cannot express in UTF-8 becomes U+FFFD.
std::string to_text(const std::filesystem::path& path);

} // namespace zr::platform

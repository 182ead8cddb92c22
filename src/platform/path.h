#pragma once

// Paths and their text form. Install paths travel as UTF-8 text between the page and native
// code; these functions are the one place where text becomes a system path and back.

#include "platform/system_error.h"

#include <filesystem>
#include <optional>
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

// What makes a path unfit to name a folder we create and refer to again.
enum class PathFault {
    // A component ends in a dot or a space, which Windows drops without a word: the files
    // would land in another folder than the one named.
    ComponentEndsInDotOrSpace,
    // A ':' anywhere but right after the drive letter: Windows reads "name:stream" as a
    // stream of the file "name", not as a folder.
    ColonOutsideTheDrive,
};

// The first fault of `path` on this system, if any. Windows has both; on Linux every path
// is fit, since dots, spaces and colons are ordinary there.
std::optional<PathFault> path_fault(const std::filesystem::path& path);

// `path` made absolute against the current folder (and, for "C:x" on Windows, against that
// drive's current folder); "." and ".." are resolved on Windows, where the system does the
// same to every path, and kept on Linux, where a ".." after a link means something else.
OsResult<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// The same text for every spelling of one absolute folder path that the system takes as the
// same folder: without a trailing separator, and in upper case on Windows, whose file names
// ignore case. On Linux, links in the part that exists are resolved.
std::string folder_identity(const std::filesystem::path& absolute);

} // namespace zr::platform

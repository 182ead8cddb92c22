#pragma once

// The file operations' contract (file_ops_test.cpp) holds on every system; what differs is
// the error code each system gives for the same situation. Each system's test file
// (file_ops_posix_test.cpp, file_ops_win32_test.cpp) names its codes here and holds the cases
// only it has: permissions and special files on POSIX, attributes and sharing on Windows.

#include "platform/file_ops.h"

#include <filesystem>

namespace zr::test {

struct FileOpsCodes {
    int not_found;            // a missing file
    int path_not_found;       // a missing folder on the way, or an empty name
    int exists;               // the name is taken
    int invalid;              // a NUL in the name, or a name that is no file
    int is_folder;            // a file operation on a folder
    int below_a_file;         // writing a file below a file
    int folders_below_a_file; // making folders below a file
    int too_large;            // a file beyond the cap
};

// This system's codes.
extern const FileOpsCodes k_file_ops_codes;

// 0 for success, or the system's error code.
inline int error_of(const platform::OsResult<void>& result) {
    return result ? 0 : result.error().code;
}

// A name holding a NUL, which must never be cut short to "a".
inline const std::filesystem::path k_with_nul(std::filesystem::path::string_type{'a', '\0', 'b'});

} // namespace zr::test

#pragma once

// Test support on POSIX systems: a file's permission bits, and the process's umask.

#include <filesystem>
#include <sys/stat.h>

namespace zr::test {

// The permission bits of `path` (links followed); 0 when it cannot be read.
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The process's umask, read without changing it for long.
inline mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace zr::test

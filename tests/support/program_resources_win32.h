#pragma once

// Test support on Windows: a program's version resource and application manifest, read
// through the calls Windows' file properties and loader use.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zr::test {

// The version resource of `program`, as GetFileVersionInfoW gives it; empty without one.
inline std::vector<std::uint8_t> version_info(const std::filesystem::path& program) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    std::vector<std::uint8_t> info(size);
    if (size == 0 || !GetFileVersionInfoW(program.c_str(), 0, size, info.data()))
        return {};
    return info;
}

// The application manifest of `program` (resource 1 of type RT_MANIFEST); empty without one.
inline std::string manifest_of(const std::filesystem::path& program) {
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return {};
    std::string manifest;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        manifest.assign(static_cast<const char*>(LockResource(LoadResource(module, found))),
                        SizeofResource(module, found));
    FreeLibrary(module);
    return manifest;
}

} // namespace zr::test

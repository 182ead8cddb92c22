#pragma once

// Test support on Windows: what may stand at a name a program writes, planted by someone else
// or left by a run that failed half-way: links to another file, and leftovers that are hidden,
// read-only or system files.

#include "temp_folder.h"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zr::test {

struct Planting {
    const char* name;
    // Plants at the name given; false when the system refused (Wine makes no links on some
    // file systems).
    std::function<bool(const std::filesystem::path&)> plant;
};

// Links to `victim`, and leftovers holding `leftover_text`.
inline std::vector<Planting> plantings(const std::filesystem::path& victim,
                                       const std::string& leftover_text) {
    auto leftover = [leftover_text](DWORD attributes) {
        return [=](const std::filesystem::path& at) {
            write_text(at, leftover_text);
            return SetFileAttributesW(at.c_str(), attributes) != 0;
        };
    };
    return {
        {"symbolic link",
         [victim](const std::filesystem::path& at) {
             return CreateSymbolicLinkW(at.c_str(), victim.c_str(), 0) != 0;
         }},
        {"hard link",
         [victim](const std::filesystem::path& at) {
             return CreateHardLinkW(at.c_str(), victim.c_str(), nullptr) != 0;
         }},
        {"hidden", leftover(FILE_ATTRIBUTE_HIDDEN)},
        {"read-only", leftover(FILE_ATTRIBUTE_READONLY)},
        {"system", leftover(FILE_ATTRIBUTE_SYSTEM)},
        {"hidden, system, read-only",
         leftover(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)},
    };
}

} // namespace zr::test

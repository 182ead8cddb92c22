#pragma once

// The install folder the page proposes.

#include <filesystem>
#include <optional>
#include <string>

namespace zr::install {

// The proposed install folder: the user's local application data, else the roaming one,
// else the home folder, else "." (left relative), with "ZarnithRemake" appended.
std::string proposed_install_path();

// The rule behind it, for the folders given.
std::string default_install_path(const std::optional<std::filesystem::path>& local,
                                 const std::optional<std::filesystem::path>& roaming,
                                 const std::optional<std::filesystem::path>& profile);

} // namespace zr::install

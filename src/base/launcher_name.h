#pragma once

// The launcher's file name, shared by the download (its name on every mirror) and the install
// (its name in the install folder, and what is started).

#include <string_view>

namespace zr {

// The file name of the launcher, on the mirrors and on the disk.
inline constexpr std::string_view k_launcher_file_name = "ZarnithRemake.exe";

} // namespace zr

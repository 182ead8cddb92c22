#pragma once

// Putting a verified launcher on the disk.

#include "base/launcher_name.h"
#include "base/result.h"
#include "install/shortcut.h"
#include "platform/large_buffer.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::install {

// The launcher's name inside the install folder.
inline constexpr std::string_view launcher_file_name = k_launcher_file_name;

// The name an older launcher is moved aside to, for a time in milliseconds since 1970.
std::string moved_aside_name(std::uint64_t milliseconds);

// The whole install: places the launcher (the only step that can fail), then seeds the
// launcher's settings and puts a shortcut on the desktop, ignoring their failures. Blocks;
// `bytes` are released before the later steps. The shortcut step waits at most
// `shortcut_wait` for its program.
Result<void> install_launcher(platform::LargeBuffer bytes, const std::string& install_path,
                              std::chrono::milliseconds shortcut_wait = shortcut_wait_limit);

// Places `bytes` as the launcher in `install_path`, creating the folder. The launcher's name
// only ever holds complete content: the bytes go to a staging file, reach the disk, and are
// then renamed into place; an older launcher (or a folder of that name) is moved aside first.
// Fails with the user's text; what stays on disk after each failure is documented in the
// code.
Result<void> place_launcher(std::span<const std::uint8_t> bytes, const std::string& install_path);

} // namespace zr::install

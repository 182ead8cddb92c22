#pragma once

// Putting a verified launcher on the disk.

#include "base/result.h"
#include "install/install_path.h"
#include "install/shortcut.h"
#include "platform/large_buffer.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::install {

// The launcher's file name: in the install folder, what is started, and (handed to the download
// by the command table) its name on every mirror.
inline constexpr std::string_view k_launcher_file_name = "ZarnithRemake.exe";

// The name an older launcher is moved aside to, for a time in milliseconds since 1970.
std::string moved_aside_name(std::uint64_t milliseconds);

// The whole install into `folder`: places the launcher there (the only step that can fail),
// then seeds the launcher's settings and puts a shortcut on the desktop, both naming that
// same folder, ignoring their failures. Blocks; `bytes` are released before the later steps.
// The shortcut step runs as `shortcut` says.
Result<void> install_launcher(platform::LargeBuffer bytes, const InstallFolder& folder,
                              const ShortcutSettings& shortcut = {});

// Places `bytes` as the launcher in `install_path`, creating the folder. The launcher's name
// only ever holds complete content: the bytes go to a staging file, reach the disk, and are
// then renamed into place; an older launcher (or a folder of that name) is moved aside first.
// Fails with the user's text; what stays on disk after each failure is documented in the
// code.
Result<void> place_launcher(std::span<const std::uint8_t> bytes, const std::string& install_path);

// The same for a folder given as a system path.
Result<void> place_launcher_in(std::span<const std::uint8_t> bytes,
                               const std::filesystem::path& folder);

} // namespace zr::install

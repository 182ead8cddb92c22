#pragma once

// The page's path helpers (path.*): pure text operations on POSIX paths, and the lookup of
// the user's known folders through a function the shell provides. Nothing touches the disk.

#include "bridge/call.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zr::shell {

// The folder a known-folder name stands for ("home", "data", "config", "cache", "desktop",
// "document", "download", "picture", "video", "audio", "temp"), or nothing.
using KnownFolders = std::function<std::optional<std::string>(std::string_view name)>;

// The folder a known-folder name stands for on this system, from the platform's known folders
// (so the XDG rules of the installer reach the page too), as UTF-8 text; nothing for a name
// it does not know or a folder the system does not have.
std::optional<std::string> system_known_folder(std::string_view name);

// Runs the path operation `operation` (without its "path." prefix) on the page's arguments.
// `identifier` names this application's own folders below data, config and cache
// ("app_data", "app_config", "app_cache").
bridge::Answer path_operation(std::string_view operation, const bridge::Arguments& arguments,
                              const KnownFolders& known_folders, std::string_view identifier);

} // namespace zr::shell

#pragma once

// The user's well-known folders. Each lookup yields nothing when the system has no such
// folder for the user; nothing is created or checked on disk.

#include <filesystem>
#include <optional>

namespace zr::platform {

// Per-user application data that stays on this machine ($XDG_DATA_HOME on Linux; a relative
// value is invalid and ignored there, as for every XDG folder).
std::optional<std::filesystem::path> local_app_data();
// Per-user application data that may follow the user ($XDG_CONFIG_HOME on Linux).
std::optional<std::filesystem::path> roaming_app_data();
// The user's home folder.
std::optional<std::filesystem::path> profile_dir();
// The user's desktop folder.
std::optional<std::filesystem::path> desktop_dir();
// Per-user cache that may be deleted at any time ($XDG_CACHE_HOME on Linux).
std::optional<std::filesystem::path> cache_dir();
// The folder for temporary files ($TMPDIR on Linux, else /tmp).
std::optional<std::filesystem::path> temp_dir();
// Windows' system folder (System32), where the system's own programs stand; nothing on Linux,
// which has no such single folder.
std::optional<std::filesystem::path> system_dir();

// The user's folders for kinds of content, besides the desktop.
enum class UserFolder { Documents, Downloads, Pictures, Videos, Music };

// The user's folder for `which`; on Linux only what user-dirs.dirs names (no fallback).
std::optional<std::filesystem::path> user_folder(UserFolder which);

} // namespace zr::platform

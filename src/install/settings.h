#pragma once

// The launcher's settings file: reading it, seeding it at install time, and its exact text
// form.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zr::install {

// Objects keep their members sorted by key, compared byte by byte, which is the order the
// settings file is written in.
using SettingsJson = nlohmann::json;

// Makes sure the launcher's settings file exists and holds every key the launcher needs:
// keeps what the user has (or, failing that, takes over the legacy launcher's settings),
// points "game_dir" at a folder holding game.jar or else at `install_path`/game, and adds
// defaults for missing keys. The file is replaced atomically (a link at its name is
// followed). Reports nothing: no failure here, out of memory included, may fail an install.
void seed_settings(const std::string& install_path) noexcept;

// The settings that seeding would write, starting from `settings` (pure apart from asking
// whether game.jar exists under the current "game_dir").
SettingsJson seeded_settings(SettingsJson settings, const std::string& install_path);

// The top-level object of the JSON file at `file`; nothing when the file cannot be read, is
// not valid UTF-8, is not exactly one JSON value, nests more than 127 arrays or objects, or
// holds something other than an object. A duplicate key keeps its last value. The file is
// read as platform::read_file reads it (a regular file, at most a mebibyte).
std::optional<SettingsJson> read_settings_object(const std::filesystem::path& file);

// The name beside the settings file under which the bytes of a file that could not be read
// are kept, made at `milliseconds` since 1970.
std::string unreadable_aside_name(std::uint64_t milliseconds);

// The same rules applied to text already in memory; one leading UTF-8 byte-order mark is
// read as nothing.
std::optional<SettingsJson> parse_settings_object(std::string_view text);

// The settings file's text form: two-space indent, members sorted by key bytes at every
// level, minimal escapes, non-ASCII as itself, no final line break.
std::string render_settings(const SettingsJson& value);

} // namespace zr::install

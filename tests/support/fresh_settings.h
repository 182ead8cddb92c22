#pragma once

// The settings file a first install writes, byte for byte: the launcher's defaults, sorted, with
// the install's game folder.

#include <string>

namespace zr::test {

// The fresh settings file with `game_dir_line` (a whole line, indented, with its comma and line
// break) between "fullscreen" and "height", where a sorted "game_dir" goes.
inline std::string fresh_settings_file(const std::string& game_dir_line) {
    return "{\n"
           "  \"auto_connect\": true,\n"
           "  \"cdn_pin_base\": null,\n"
           "  \"cdn_region\": \"eu\",\n"
           "  \"fullscreen\": false,\n" +
           game_dir_line +
           "  \"height\": 720,\n"
           "  \"java_path\": \"\",\n"
           "  \"on_launch_action\": \"hide_to_tray\",\n"
           "  \"player_name\": \"\",\n"
           "  \"ram\": 4096,\n"
           "  \"width\": 1280\n"
           "}";
}

} // namespace zr::test

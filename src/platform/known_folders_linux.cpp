#include "platform/known_folders.h"

#include <glib.h>

// GLib applies the XDG base-directory and user-dirs rules (including the fallbacks to
// ~/.local/share, ~/.config and ~/Desktop) and caches the answers for the life of the process.

namespace zr::platform {

namespace {

std::optional<std::filesystem::path> folder(const gchar* text) {
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    return std::filesystem::path(text);
}

} // namespace

std::optional<std::filesystem::path> local_app_data() {
    return folder(g_get_user_data_dir());
}

std::optional<std::filesystem::path> roaming_app_data() {
    return folder(g_get_user_config_dir());
}

std::optional<std::filesystem::path> profile_dir() {
    return folder(g_get_home_dir());
}

std::optional<std::filesystem::path> desktop_dir() {
    return folder(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP));
}

} // namespace zr::platform

#pragma once

// Test support: a desktop entry read the way GLib-based desktops read it.

#include <cstddef>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace zr::test {

struct DesktopEntry {
    std::vector<std::string> groups, keys;
    std::vector<std::string> exec; // Exec split the way desktops do, with %% undone
    std::string path;              // "(none)" without a Path key
};

// The key file reader undoes the value escapes, the shell rules split Exec, and "%%" stands
// for "%".
inline DesktopEntry parse_desktop_entry(const std::string& text) {
    DesktopEntry entry;
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    EXPECT_TRUE(
        g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
    gchar** groups = g_key_file_get_groups(file.get(), nullptr);
    for (gchar** group = groups; group && *group; ++group)
        entry.groups.emplace_back(*group);
    g_strfreev(groups);
    gchar** keys = g_key_file_get_keys(file.get(), "Desktop Entry", nullptr, nullptr);
    for (gchar** key = keys; key && *key; ++key)
        entry.keys.emplace_back(*key);
    g_strfreev(keys);
    gchar* exec = g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    gint argc = 0;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
        for (gint i = 0; i < argc; ++i) {
            std::string argument = argv[i];
            for (std::size_t at = 0; (at = argument.find("%%", at)) != std::string::npos; ++at)
                argument.erase(at, 1);
            entry.exec.push_back(std::move(argument));
        }
        g_strfreev(argv);
    }
    g_free(exec);
    gchar* path = g_key_file_get_string(file.get(), "Desktop Entry", "Path", nullptr);
    entry.path = path ? path : "(none)";
    g_free(path);
    return entry;
}

} // namespace zr::test

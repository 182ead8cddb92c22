#pragma once

// A throw-away user for tests: HOME and the XDG variables point into a temporary folder for
// the whole test process (GLib reads them once per process), and each test starts from an
// empty home with a desktop folder.

#include "../support/temp_folder.h"

#include <cstdlib>
#include <filesystem>

namespace zr::test {

class FakeUser {
public:
    // The process's fake user, emptied for the calling test. Must run before anything asks
    // GLib for a folder.
    static FakeUser& fresh() {
        static FakeUser user;
        user.reset();
        return user;
    }

    std::filesystem::path home() const { return m_root.path() / "home"; }
    std::filesystem::path data() const { return home() / ".local/share"; }
    std::filesystem::path config() const { return home() / ".config"; }
    std::filesystem::path desktop() const { return home() / "Рабочий стол"; }
    std::filesystem::path settings_file() const { return config() / "ZarnithRemake/settings.json"; }
    std::filesystem::path legacy_file() const { return config() / "BrennorLauncher/settings.json"; }
    std::filesystem::path shortcut() const { return desktop() / "ZarnithRemake.desktop"; }
    // A folder for install paths, outside the home.
    std::filesystem::path games() const { return m_root.path() / "games"; }

private:
    FakeUser() {
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    }

    void reset() {
        std::filesystem::remove_all(home());
        std::filesystem::remove_all(games());
        std::filesystem::create_directories(data());
        std::filesystem::create_directories(config());
        std::filesystem::create_directories(desktop());
        std::filesystem::create_directories(games());
        write_text(config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    }

    TempFolder m_root;
};

} // namespace zr::test

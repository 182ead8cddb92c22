#include "platform/known_folders.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

// GLib reads the environment once per process, so every case runs in a child of its own.

namespace {

using namespace zr::platform;
using zr::test::in_child;
using zr::test::TempFolder;
using zr::test::write_text;
namespace fs = std::filesystem;

std::string text(const std::optional<fs::path>& folder) {
    return folder ? folder->native() : "(nothing)";
}

std::string all_folders() {
    return text(local_app_data()) + "\n" + text(roaming_app_data()) + "\n" + text(profile_dir()) +
           "\n" + text(desktop_dir());
}

TEST(KnownFolders, FollowTheXdgVariables) {
    TempFolder temp;
    auto home = temp / "home";
    fs::create_directories(home / "cfg");
    write_text(home / "cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    auto outcome = in_child([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
        return all_folders();
    });
    EXPECT_EQ(outcome.text, (home / "data").native() + "\n" + (home / "cfg").native() + "\n" +
                                home.native() + "\n" + (home / "Рабочий стол").native());
}

TEST(KnownFolders, FallBackToTheHomeFolder) {
    TempFolder temp;
    auto home = temp / "home";
    fs::create_directories(home);
    auto outcome = in_child([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        return all_folders();
    });
    EXPECT_EQ(outcome.text, (home / ".local/share").native() + "\n" + (home / ".config").native() +
                                "\n" + home.native() + "\n" + (home / "Desktop").native());
}

} // namespace

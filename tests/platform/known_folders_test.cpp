#include "../support/temp_folder.h"
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(KnownFolders, RelativeXdgValuesAreIgnoredAsIfUnset) {
    // The base-directory rules call a relative value invalid. The current folder holds what a
    // relative value would name, so that following it would show.
    TempFolder temp;
    auto home = temp / "home";
    auto current = temp / "current";
    fs::create_directories(home / "cfg");
    fs::create_directories(current / "rel-cfg");
    write_text(current / "rel-cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/wrong desk\"\n");
    struct Case {
        const char* name;
        const char* data_home;   // nullptr: unset
        const char* config_home; // nullptr: unset; "(cfg)": home/cfg
        std::string user_dirs;   // of home/cfg or home/.config
        std::string expected;
    };
    const auto data = (home / ".local/share").native() + "\n";
    const auto config = (home / ".config").native() + "\n";
    const auto cfg = (home / "cfg").native() + "\n";
    const auto rest = home.native() + "\n";
    const Case cases[] = {
        {"relative data home", "relative/data", "(cfg)", "",
         data + cfg + rest + (home / "Desktop").native()},
        {"dot data home", ".", "(cfg)", "", data + cfg + rest + (home / "Desktop").native()},
        {"empty data home", "", "(cfg)", "", data + cfg + rest + (home / "Desktop").native()},
        {"relative config home", "/abs/data", "rel-cfg", "XDG_DESKTOP_DIR=\"$HOME/Стол\"\n",
         "/abs/data\n" + config + rest + (home / "Стол").native()},
        {"relative desktop in user-dirs", "/abs/data", "(cfg)", "XDG_DESKTOP_DIR=\"desk\"\n",
         "/abs/data\n" + cfg + rest + (home / "Desktop").native()},
        {"absolute desktop, last line wins", nullptr, nullptr,
         "# comment\nXDG_DESKTOP_DIR=\"/first\"\n  XDG_DESKTOP_DIR = \"/other/desk/\"\n",
         data + config + rest + "/other/desk"},
        {"desktop is the home folder", nullptr, nullptr, "XDG_DESKTOP_DIR=\"$HOME\"\n",
         data + config + rest + home.native()},
    };
    for (const auto& c : cases) {
        auto config_folder = c.config_home && std::string(c.config_home) == "(cfg)"
                                 ? home / "cfg"
                                 : home / ".config";
        fs::create_directories(config_folder);
        write_text(config_folder / "user-dirs.dirs", c.user_dirs);
        auto outcome = in_child([&] {
            fs::current_path(current);
            ::setenv("HOME", home.c_str(), 1);
            auto set = [](const char* name, const char* value, const std::string& cfg_path) {
                if (value == nullptr)
                    ::unsetenv(name);
                else
                    ::setenv(name, std::string(value) == "(cfg)" ? cfg_path.c_str() : value, 1);
            };
            set("XDG_DATA_HOME", c.data_home, (home / "cfg").native());
            set("XDG_CONFIG_HOME", c.config_home, (home / "cfg").native());
            return all_folders();
        });
        EXPECT_EQ(outcome.text, c.expected) << c.name;
        fs::remove(config_folder / "user-dirs.dirs");
    }
}

TEST(KnownFolders, CacheTempAndContentFoldersFollowTheSameRules) {
    TempFolder temp;
    auto home = temp / "home";
    fs::create_directories(home / ".config");
    auto all = [] {
        return text(cache_dir()) + "\n" + text(temp_dir()) + "\n" +
               text(user_folder(UserFolder::Documents)) + "\n" +
               text(user_folder(UserFolder::Downloads)) + "\n" +
               text(user_folder(UserFolder::Pictures)) + "\n" +
               text(user_folder(UserFolder::Videos)) + "\n" + text(user_folder(UserFolder::Music));
    };
    struct Case {
        const char* name;
        const char* cache_home; // nullptr: unset
        const char* tmpdir;     // nullptr: unset
        std::string user_dirs;  // of home/.config
        std::string expected;
    };
    const std::string cache = (home / ".cache").native() + "\n";
    const std::string none5 = "(nothing)\n(nothing)\n(nothing)\n(nothing)\n(nothing)";
    const Case cases[] = {
        {"defaults", nullptr, nullptr, "", cache + "/tmp\n" + none5},
        {"absolute cache, TMPDIR", "/abs/cache", "/var/tmp", "", "/abs/cache\n/var/tmp\n" + none5},
        {"relative cache is ignored", "rel/cache", "", "", cache + "/tmp\n" + none5},
        {"user-dirs entries", nullptr, nullptr,
         "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\nXDG_DOWNLOAD_DIR=\"/dl/\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"videos\"\n"
         "XDG_MUSIC_DIR=\"$HOME\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         cache + "/tmp\n" + (home / "Документы").native() + "\n/dl\n" +
             (home / "Pictures").native() + "\n(nothing)\n" + (home / "Music").native()},
    };
    for (const auto& c : cases) {
        write_text(home / ".config/user-dirs.dirs", c.user_dirs);
        auto outcome = in_child([&] {
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            auto set = [](const char* name, const char* value) {
                if (value == nullptr)
                    ::unsetenv(name);
                else
                    ::setenv(name, value, 1);
            };
            set("XDG_CACHE_HOME", c.cache_home);
            set("TMPDIR", c.tmpdir);
            return all();
        });
        EXPECT_EQ(outcome.text, c.expected) << c.name;
    }
}

TEST(KnownFolders, RootWithAUsersHomeTakesNoFolderOutsideIt) {
    // Run as root with a user's HOME (sudo -E), user-dirs.dirs is the user's to write: a
    // desktop it names outside that home falls back to the default, and other folders outside
    // it count as not named. Root's own home is trusted as any user's own.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the home to another user";
    TempFolder temp;
    auto home = temp / "home";
    fs::create_directories(home / ".config");
    write_text(home / ".config/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"/etc/xdg/autostart\"\nXDG_DOWNLOAD_DIR=\"$HOME/../../etc\"\n"
               "XDG_MUSIC_DIR=\"$HOME/Музыка\"\n");
    struct Case {
        const char* name;
        uid_t owner; // of the home
        std::string expected;
    };
    const Case cases[] = {
        {"a user's home", 4242,
         (home / "Desktop").native() + "\n(nothing)\n" + (home / "Музыка").native()},
        {"root's own home", 0,
         "/etc/xdg/autostart\n" + (home / "../../etc").native() + "\n" +
             (home / "Музыка").native()},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(home.c_str(), c.owner, c.owner), 0);
        auto outcome = in_child([&] {
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            return text(desktop_dir()) + "\n" + text(user_folder(UserFolder::Downloads)) + "\n" +
                   text(user_folder(UserFolder::Music));
        });
        EXPECT_EQ(outcome.text, c.expected) << c.name;
    }
}

} // namespace

// An install run as root with a user's home (as `sudo -E` runs it), where that user planted
// links and folder names: whatever they planted, nothing is written, created or replaced
// outside that home but the chosen install folder, and nothing of root's is copied into it.

#include "../support/fake_user.h"
#include "install/launcher_file.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

using zr::test::FakeUser;
using zr::test::read_text;
using zr::test::write_text;
namespace fs = std::filesystem;

constexpr uid_t user_id = 4242;

// Every entry below `root`, with its kind and, for files, its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto below = entry.path().lexically_relative(root).native();
        entries[below] = entry.is_symlink()     ? "link " + fs::read_symlink(entry).native()
                         : entry.is_directory() ? "folder"
                                                : "file " + read_text(entry.path());
    }
    return entries;
}

// Gives `folder` and everything below it to the user, links themselves included.
void give_to_user(const fs::path& folder) {
    ::lchown(folder.c_str(), user_id, user_id);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ::lchown(entry.path().c_str(), user_id, user_id);
}

TEST(ElevatedRun, WhatTheUserPlantedWritesNothingOutsideTheirHome) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct Case {
        const char* name;
        // Plants links and names in the user's home, given the user and a system folder.
        std::function<void(const FakeUser&, const fs::path&)> plant;
    };
    const Case cases[] = {
        {"dangling settings link into a system folder",
         [](const FakeUser& user, const fs::path& system) {
             fs::create_directories(user.settings_file().parent_path());
             fs::create_symlink(system / "profile.d/zarnith.sh", user.settings_file());
         }},
        {"settings link to a root file",
         [](const FakeUser& user, const fs::path& system) {
             fs::create_directories(user.settings_file().parent_path());
             fs::create_symlink(system / "root.json", user.settings_file());
         }},
        {"legacy settings link to a root file",
         [](const FakeUser& user, const fs::path& system) {
             fs::create_directories(user.legacy_file().parent_path());
             fs::create_symlink(system / "root.json", user.legacy_file());
         }},
        {"settings folder link to a system folder",
         [](const FakeUser& user, const fs::path& system) {
             fs::create_directory_symlink(system / "profile.d", user.settings_file().parent_path());
         }},
        {"desktop outside the home in user-dirs.dirs",
         [](const FakeUser& user, const fs::path& system) {
             write_text(user.config() / "user-dirs.dirs",
                        "XDG_DESKTOP_DIR=\"" + (system / "autostart").native() + "\"\n");
         }},
        {"desktop link to a system folder",
         [](const FakeUser& user, const fs::path& system) {
             fs::remove_all(user.desktop());
             fs::create_directory_symlink(system / "autostart", user.desktop());
         }},
    };
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        const fs::path system = user.root() / "system";
        fs::remove_all(system);
        fs::create_directories(system / "profile.d");
        fs::create_directories(system / "autostart");
        write_text(system / "root.json", "{\"player_name\": \"root's secret\"}");
        c.plant(user, system);
        give_to_user(user.home());
        const auto before = snapshot(system);

        const auto install = user.games() / "z";
        auto outcome = zr::test::in_child([&] {
            auto installed = zr::install::install_launcher(
                zr::platform::LargeBuffer{'n', 'e', 'w'},
                zr::install::InstallFolder::resolve(install.native()).value());
            return installed ? std::string("installed") : installed.error();
        });
        EXPECT_EQ(outcome.text, "installed") << c.name;
        EXPECT_EQ(read_text(install / "ZarnithRemake.exe"), "new") << c.name;
        EXPECT_EQ(snapshot(system), before) << c.name;
        // Nothing of root's reached a file the user can read.
        for (const auto& entry : fs::recursive_directory_iterator(user.home())) {
            if (fs::is_regular_file(entry.symlink_status())) {
                EXPECT_EQ(read_text(entry.path()).find("root's secret"), std::string::npos)
                    << c.name << ": " << entry.path();
            }
        }
    }
}

} // namespace

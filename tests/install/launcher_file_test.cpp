#include "../support/desktop_entry_check.h"
#include "../support/fake_user.h"
#include "../support/file_modes_posix.h"
#include "install/launcher_file.h"
#include "platform/clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using zr::test::current_umask;
using zr::test::mode_of;
using namespace zr::install;
using zr::test::FakeUser;
using zr::test::read_text;
using zr::test::write_text;
namespace fs = std::filesystem;

zr::platform::LargeBuffer bytes_of(const std::string& text) {
    return zr::platform::LargeBuffer(text.begin(), text.end());
}

// The names in `folder`, sorted, with "/" after folders.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().native() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> moved_aside(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : listing(folder))
        if (name.starts_with("_update_old-"))
            names.push_back(name);
    return names;
}

// Waits until the millisecond clock moves on, so that two installs get different names.
void next_millisecond() {
    auto now = zr::platform::milliseconds_since_epoch();
    while (zr::platform::milliseconds_since_epoch() == now) {
    }
}

// A folder path of exactly `length` bytes under `base`, made of components short enough for
// the file system.
fs::path folder_of_length(const fs::path& base, std::size_t length) {
    std::string path = base.native();
    while (path.size() < length) {
        std::size_t left = length - path.size() - 1; // minus the separator
        std::size_t part = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
        path += "/" + std::string(part, 'd');
    }
    return path;
}

TEST(LauncherFile, MovedAsideNameIsTheMillisecondsInDecimal) {
    EXPECT_EQ(moved_aside_name(0), "_update_old-0.exe");
    EXPECT_EQ(moved_aside_name(1'765'719'000'123), "_update_old-1765719000123.exe");
}

TEST(LauncherFile, FreshInstallCreatesTheFolderAndPlacesAnExecutableLauncher) {
    auto& user = FakeUser::fresh();
    auto folder = user.games() / "new/deeper/Zarnith";
    std::string content = "#!/bin/sh\n" + std::string(100'000, 'x');
    ASSERT_TRUE(
        install_launcher(bytes_of(content), InstallFolder::resolve(folder.native()).value()));
    EXPECT_THAT(listing(folder), testing::ElementsAre("ZarnithRemake.exe"));
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), content);
    EXPECT_EQ(mode_of(folder / "ZarnithRemake.exe"), 0777u & ~current_umask());
    // The later steps ran, and created nothing in the install folder (not even game/).
    EXPECT_TRUE(fs::exists(user.settings_file()));
    EXPECT_EQ(zr::test::desktop_entry_complaints(user.shortcut()), "");
}

TEST(LauncherFile, EmptyLauncherIsPlacedToo) {
    auto& user = FakeUser::fresh();
    ASSERT_TRUE(place_launcher({}, user.games().native()));
    EXPECT_EQ(fs::file_size(user.games() / "ZarnithRemake.exe"), 0u);
}

TEST(LauncherFile, ReinstallMovesTheOldLauncherAsideEveryTime) {
    auto& user = FakeUser::fresh();
    auto folder = user.games().native() + "/"; // a trailing separator gets no second one
    ASSERT_TRUE(place_launcher(bytes_of("first"), folder));
    next_millisecond();
    auto before = zr::platform::milliseconds_since_epoch();
    ASSERT_TRUE(install_launcher(bytes_of("second"), InstallFolder::resolve(folder).value()));
    auto after = zr::platform::milliseconds_since_epoch();

    auto aside = moved_aside(folder);
    ASSERT_EQ(aside.size(), 1u);
    auto stamp = std::stoull(aside[0].substr(12, aside[0].size() - 12 - 4));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(aside[0], moved_aside_name(stamp));
    EXPECT_EQ(read_text(folder + aside[0]), "first");
    EXPECT_EQ(read_text(folder + "ZarnithRemake.exe"), "second");

    // After k installs there are k - 1 moved-aside launchers, never removed.
    next_millisecond();
    ASSERT_TRUE(place_launcher(bytes_of("third"), folder));
    EXPECT_EQ(moved_aside(folder).size(), 2u);
    EXPECT_EQ(read_text(folder + "ZarnithRemake.exe"), "third");
    EXPECT_FALSE(fs::exists(folder + "ZarnithRemake.exe.part"));
}

TEST(LauncherFile, AFolderNamedLikeTheLauncherIsMovedAside) {
    auto& user = FakeUser::fresh();
    auto folder = user.games();
    fs::create_directories(folder / "ZarnithRemake.exe/inside");
    ASSERT_TRUE(place_launcher(bytes_of("new"), folder.native()));
    auto aside = moved_aside(folder);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].ends_with(".exe/"));
    EXPECT_TRUE(fs::is_directory(folder / aside[0] / "inside"));
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), "new");
}

TEST(LauncherFile, TheLauncherIsAsPrivateAsTheUmaskSays) {
    auto& user = FakeUser::fresh();
    struct Case {
        mode_t umask, launcher;
    };
    const Case cases[] = {{022, 0755}, {077, 0700}, {002, 0775}, {027, 0750}};
    for (const auto& c : cases) {
        auto folder = user.games() / std::to_string(c.umask);
        // The umask belongs to the whole process: each case sets it in a child.
        auto outcome = zr::test::in_child([&] {
            ::umask(c.umask);
            if (!place_launcher(bytes_of("#!"), folder.native()))
                return std::string("failed");
            return std::to_string(mode_of(folder / "ZarnithRemake.exe"));
        });
        EXPECT_EQ(outcome.text, std::to_string(c.launcher)) << std::oct << c.umask;
    }
}

TEST(LauncherFile, ALinkAtTheStagingNameNeverLeadsTheBytesElsewhere) {
    // Whoever can write to the install folder may plant a link at the staging name; the
    // launcher must not be written to, nor any mode set on, the file it names, whether the
    // install then succeeds or fails.
    auto& user = FakeUser::fresh();
    auto victims = user.games() / "victims";
    fs::create_directories(victims / "folder");
    write_text(victims / "file", "precious");
    ::chmod((victims / "file").c_str(), 0600);
    auto long_folder = folder_of_length(user.games(), 4070);
    fs::create_directories(long_folder);
    write_text(long_folder / "ZarnithRemake.exe", "old");
    struct Case {
        const char* name;
        fs::path folder;
        fs::path link_to;
        bool succeeds;
    };
    const Case cases[] = {
        {"to a file", user.games() / "a", victims / "file", true},
        {"to a missing file", user.games() / "b", victims / "created", true},
        {"to a folder", user.games() / "c", victims / "folder", true},
        {"relative, to a file", user.games() / "d", "../victims/file", true},
        {"to a file, install fails", long_folder, victims / "file", false},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.folder);
        fs::create_symlink(c.link_to, c.folder / "ZarnithRemake.exe.part");
        auto placed = place_launcher(bytes_of("launcher"), c.folder.native());
        EXPECT_EQ(static_cast<bool>(placed), c.succeeds) << c.name;
        if (c.succeeds) {
            EXPECT_EQ(read_text(c.folder / "ZarnithRemake.exe"), "launcher") << c.name;
            EXPECT_FALSE(fs::is_symlink(c.folder / "ZarnithRemake.exe")) << c.name;
            EXPECT_THAT(listing(c.folder), testing::ElementsAre("ZarnithRemake.exe")) << c.name;
        }
        EXPECT_EQ(read_text(victims / "file"), "precious") << c.name;
        EXPECT_EQ(mode_of(victims / "file"), 0600u) << c.name;
        EXPECT_THAT(listing(victims), testing::ElementsAre("file", "folder/")) << c.name;
        EXPECT_TRUE(fs::is_empty(victims / "folder")) << c.name;
    }
}

TEST(LauncherFile, LeftoverStagingFileIsReplaced) {
    auto& user = FakeUser::fresh();
    write_text(user.games() / "ZarnithRemake.exe.part", std::string(5000, 'L'));
    ASSERT_TRUE(place_launcher(bytes_of("short"), user.games().native()));
    EXPECT_EQ(read_text(user.games() / "ZarnithRemake.exe"), "short");
    EXPECT_THAT(listing(user.games()), testing::ElementsAre("ZarnithRemake.exe"));
}

TEST(LauncherFile, RelativeInstallPathIsRelativeToTheCurrentFolder) {
    auto& user = FakeUser::fresh();
    auto previous = fs::current_path();
    fs::current_path(user.games());
    auto placed = place_launcher(bytes_of("rel"), "relative/Zarnith");
    fs::current_path(previous);
    ASSERT_TRUE(placed);
    EXPECT_EQ(read_text(user.games() / "relative/Zarnith/ZarnithRemake.exe"), "rel");
}

TEST(LauncherFile, FailuresAnswerTheirTextAndLeaveTheDiskAsDocumented) {
    auto& user = FakeUser::fresh();
    auto games = user.games();
    write_text(games / "a-file", "not a folder");
    // A staging name taken by a folder cannot be written.
    fs::create_directories(games / "staging-blocked/ZarnithRemake.exe.part");
    write_text(games / "staging-blocked/ZarnithRemake.exe", "old");
    // The moved-aside name is the longest name the install uses: with the folder at 4070
    // bytes, the staging file fits the system's path limit but the moved-aside name does not.
    auto long_folder = folder_of_length(games, 4070);
    fs::create_directories(long_folder);
    write_text(long_folder / "ZarnithRemake.exe", "old");

    struct Case {
        const char* name;
        std::string install_path;
        std::string error;
        std::vector<std::string> listing_after; // of the install path; empty: not checked
    };
    const Case cases[] = {
        {"install path is a file",
         (games / "a-file").native(),
         "не удалось создать папку: File exists (os error 17)",
         {}},
        {"install path runs through a file",
         (games / "a-file/sub").native(),
         "не удалось создать папку: Not a directory (os error 20)",
         {}},
        {"NUL inside the install path",
         games.native() + std::string("/x\0y", 4),
         "не удалось создать папку: Invalid argument (os error 22)",
         {}},
        {"staging file cannot be written",
         (games / "staging-blocked").native(),
         "не удалось записать файл: Is a directory (os error 21)",
         {"ZarnithRemake.exe", "ZarnithRemake.exe.part/"}},
        {"old launcher cannot be moved aside",
         long_folder.native(),
         "закройте лаунчер и повторите: File name too long (os error 36)",
         {"ZarnithRemake.exe"}},
    };
    for (const auto& c : cases) {
        auto placed =
            install_launcher(bytes_of("new"), InstallFolder::resolve(c.install_path).value());
        ASSERT_FALSE(placed) << c.name;
        EXPECT_EQ(placed.error(), c.error) << c.name;
        if (!c.listing_after.empty()) {
            EXPECT_EQ(listing(c.install_path), c.listing_after) << c.name;
        }
    }
    EXPECT_EQ(read_text(games / "a-file"), "not a folder");
    EXPECT_EQ(read_text(games / "staging-blocked/ZarnithRemake.exe"), "old");
    EXPECT_EQ(read_text(long_folder / "ZarnithRemake.exe"), "old");
    EXPECT_FALSE(fs::exists(games / "x")); // the NUL did not cut the path short
    // A failed install runs neither of the later steps.
    EXPECT_FALSE(fs::exists(user.settings_file()));
    EXPECT_FALSE(fs::exists(user.shortcut()));
}

// Runs `body` in a child with a mount namespace of its own, so that bind mounts vanish with
// it. Answers "skip" when the system does not allow that.
zr::test::ChildOutcome with_private_mounts(const std::function<std::string()>& body) {
    return zr::test::in_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip";
        return body();
    });
}

bool bind(const fs::path& source, const fs::path& target) {
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

TEST(LauncherFile, ALauncherThatCannotBeMovedAsideStaysIntact) {
    // A mount point cannot be renamed: the closest stand-in on Linux for a launcher that is
    // held open without sharing for deletion.
    auto& user = FakeUser::fresh();
    auto folder = user.games() / "busy";
    fs::create_directories(folder);
    write_text(folder / "ZarnithRemake.exe", "old");
    write_text(user.games() / "pin", "old");
    auto outcome = with_private_mounts([&]() -> std::string {
        if (!bind(user.games() / "pin", folder / "ZarnithRemake.exe"))
            return "skip";
        auto placed = place_launcher(bytes_of("new"), folder.native());
        std::string result = placed ? "success" : placed.error();
        for (const auto& name : listing(folder))
            result += "\n" + name;
        return result + "\n" + read_text(folder / "ZarnithRemake.exe");
    });
    if (outcome.text == "skip")
        GTEST_SKIP() << "bind mounts are not allowed here";
    EXPECT_EQ(outcome.text, "закройте лаунчер и повторите: Device or resource busy (os error 16)\n"
                            "ZarnithRemake.exe\nold");
}

TEST(LauncherFile, AStagingNameThatCannotBeClearedFailsTheWriteAndRollsNothing) {
    // A bind mount pins the staging name: it can be neither removed nor written around, so
    // the write fails before anything else changes, and the pinned file is not written
    // through either.
    auto& user = FakeUser::fresh();
    struct Case {
        const char* name;
        bool old_launcher;
        std::string expected;
    };
    const Case cases[] = {
        {"fresh", false,
         "не удалось записать файл: Device or resource busy (os error 16)\n"
         "ZarnithRemake.exe.part:pinned\n"},
        {"over an old launcher", true,
         "не удалось записать файл: Device or resource busy (os error 16)\n"
         "ZarnithRemake.exe:old\nZarnithRemake.exe.part:pinned\n"},
    };
    for (const auto& c : cases) {
        auto folder = user.games() / c.name;
        fs::create_directories(folder);
        write_text(folder / "ZarnithRemake.exe.part", "leftover");
        write_text(user.games() / "pin", "pinned");
        if (c.old_launcher)
            write_text(folder / "ZarnithRemake.exe", "old");
        auto outcome = with_private_mounts([&]() -> std::string {
            if (!bind(user.games() / "pin", folder / "ZarnithRemake.exe.part"))
                return "skip";
            auto placed = place_launcher(bytes_of("new"), folder.native());
            std::string result = (placed ? "success" : placed.error()) + "\n";
            for (const auto& name : listing(folder))
                result += name + ":" + read_text(folder / name) + "\n";
            return result;
        });
        if (outcome.text == "skip")
            GTEST_SKIP() << "bind mounts are not allowed here";
        EXPECT_EQ(outcome.text, c.expected) << c.name;
        EXPECT_EQ(read_text(user.games() / "pin"), "pinned") << c.name;
    }
}

TEST(LauncherFile, TheLauncherNameOnlyEverHoldsCompleteContent) {
    // Watches every event on the install folder during a reinstall: the launcher's name is
    // only ever renamed away and renamed to, never created, opened for writing or modified,
    // and the staging file is completely written and closed before it is renamed.
    auto& user = FakeUser::fresh();
    auto folder = user.games();
    write_text(folder / "ZarnithRemake.exe", "old");
    int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, folder.c_str(), IN_ALL_EVENTS), 0);
    std::string content(8 << 20, 'n');
    ASSERT_TRUE(place_launcher(bytes_of(content), folder.native()));

    std::vector<std::string> launcher_events, staging_events;
    alignas(inotify_event) char buffer[1 << 16];
    ssize_t got;
    while ((got = ::read(watcher, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + got;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            std::string name = event->len ? event->name : "";
            std::string kind = event->mask & IN_CREATE        ? "create"
                               : event->mask & IN_OPEN        ? "open"
                               : event->mask & IN_MODIFY      ? "modify"
                               : event->mask & IN_CLOSE_WRITE ? "close-write"
                               : event->mask & IN_MOVED_FROM  ? "moved-from"
                               : event->mask & IN_MOVED_TO    ? "moved-to"
                                                              : "";
            if (name == "ZarnithRemake.exe" && !kind.empty())
                launcher_events.push_back(kind);
            if (name == "ZarnithRemake.exe.part" && !kind.empty() &&
                (staging_events.empty() || staging_events.back() != kind))
                staging_events.push_back(kind);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);
    EXPECT_THAT(launcher_events, testing::ElementsAre("moved-from", "moved-to"));
    EXPECT_THAT(staging_events,
                testing::ElementsAre("create", "open", "modify", "close-write", "moved-from"));
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), content);
}

} // namespace

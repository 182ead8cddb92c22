#include "../support/desktop_entry_check.h"
#include "../support/fake_user.h"
#include "../support/file_modes_posix.h"
#include "desktop_entry.h"
#include "install/launcher_file.h"
#include "install/shortcut.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

using zr::test::current_umask;
using zr::test::desktop_entry_complaints;
using zr::test::desktop_entry_text_complaints;
using zr::test::mode_of;
using namespace zr::install;
using zr::test::FakeUser;
using zr::test::parse_desktop_entry;
using zr::test::read_text;
using zr::test::write_text;
namespace fs = std::filesystem;

// Awkward characters that must not change what an entry or a script does.
const std::string awkward[] = {
    "/home/p/Games/Zarnith",
    "/home/p/Player's Games",
    "/home/p/Игры/Зарнит",
    "/home/p/with space/ and\ttab ",
    "/home/p/new\nline\r\n[Desktop Entry]\nExec=/bin/evil",
    "/home/p/\"quoted\" $HOME `id` $(id)",
    "/home/p/back\\slash\\n\\s",
    "/home/p/100% %f %u %%",
    "/home/p/semi;colon|pipe&amp<less>more*?#~=",
    "/home/p/typographic \u2018single\u2019 \u201Aand\u201B",
    "relative/path/",
};

TEST(Shortcut, DesktopEntryForAPlainPath) {
    for (const auto& [launcher, folder] :
         {std::pair{"/home/p/Games/Zarnith/ZarnithRemake.exe", "/home/p/Games/Zarnith"},
          std::pair{"/a b/$\"\\", "/a b\\"}, std::pair{"/p/100%/ZarnithRemake.exe", "/p/100%"}})
        EXPECT_EQ(desktop_entry_text_complaints(desktop_entry_text(launcher, folder)), "")
            << launcher;
    EXPECT_EQ(
        desktop_entry_text("/home/p/Games/Zarnith/ZarnithRemake.exe", "/home/p/Games/Zarnith"),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=ZarnithRemake\n"
        "Exec=\"/home/p/Games/Zarnith/ZarnithRemake.exe\"\n"
        "Path=/home/p/Games/Zarnith\n");
    EXPECT_EQ(desktop_entry_text("/a b/$\"\\", "/a b\\"), "[Desktop Entry]\n"
                                                          "Type=Application\n"
                                                          "Name=ZarnithRemake\n"
                                                          "Exec=\"/a\\sb/\\\\$\\\\\"\\\\\\\\\"\n"
                                                          "Path=/a\\sb\\\\\n");
    // GLib looks for the program before it undoes "%%", so a '%' goes through /bin/sh.
    EXPECT_EQ(desktop_entry_text("/p/100%/ZarnithRemake.exe", "/p/100%"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=ZarnithRemake\n"
              "Exec=/bin/sh\\s-c\\s\"exec\\s\\\\\"\\\\$0\\\\\"\"\\s\"/p/100%%/ZarnithRemake.exe\"\n"
              "Path=/p/100%\n");
}

TEST(Shortcut, NoPathCanAddLinesOrKeysOrChangeWhatRuns) {
    for (const auto& folder : awkward) {
        auto launcher = folder + (folder.ends_with('/') ? "" : "/") + "ZarnithRemake.exe";
        const auto text = desktop_entry_text(launcher, folder);
        // The validator rightly warns about a relative Path; the shortcut step names only
        // absolute ones, and the relative row is here for its escaping alone.
        if (folder.starts_with('/')) {
            EXPECT_EQ(desktop_entry_text_complaints(text), "") << folder;
        }
        auto parsed = parse_desktop_entry(text);
        EXPECT_EQ(parsed.groups, std::vector<std::string>{"Desktop Entry"}) << folder;
        EXPECT_EQ(parsed.keys, (std::vector<std::string>{"Type", "Name", "Exec", "Path"}))
            << folder;
        auto expected_exec =
            folder.find('%') == std::string::npos
                ? std::vector<std::string>{launcher}
                : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", launcher};
        EXPECT_EQ(parsed.exec, expected_exec) << folder;
        EXPECT_EQ(parsed.path, folder) << folder;
    }
}

TEST(Shortcut, PowerShellQuotingDoublesEverySingleQuote) {
    struct Case {
        std::string text, quoted;
    };
    const Case cases[] = {
        {"C:\\Games\\Zarnith", "C:\\Games\\Zarnith"},
        {"C:\\Player's Games", "C:\\Player''s Games"},
        {"''", "''''"},
        {"\u2018a\u2019b\u201Ac\u201B", "\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201B"},
        {"\"$env:x\" `n; ;", "\"$env:x\" `n; ;"},
        {"Игры", "Игры"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ps_quote(c.text), c.quoted) << c.text;
}

TEST(Shortcut, PowerShellScriptFillsTheTemplateInOrder) {
    EXPECT_EQ(powershell_shortcut_script("C:\\Users\\Name\\Desktop\\ZarnithRemake.lnk",
                                         "C:\\Games\\Zarnith\\ZarnithRemake.exe",
                                         "C:\\Games\\Zarnith"),
              "$s=(New-Object -COM WScript.Shell).CreateShortcut('C:\\Users\\Name\\Desktop\\"
              "ZarnithRemake.lnk');$s.TargetPath='C:\\Games\\Zarnith\\ZarnithRemake.exe';"
              "$s.WorkingDirectory='C:\\Games\\Zarnith';$s.Save()");
    EXPECT_EQ(powershell_shortcut_script("D:\\Desk\\ZarnithRemake.lnk",
                                         "C:\\Player's Games\\ZarnithRemake.exe",
                                         "C:\\Player's Games\\"),
              "$s=(New-Object -COM WScript.Shell).CreateShortcut('D:\\Desk\\ZarnithRemake.lnk');"
              "$s.TargetPath='C:\\Player''s Games\\ZarnithRemake.exe';"
              "$s.WorkingDirectory='C:\\Player''s Games\\';$s.Save()");
}

TEST(Shortcut, PowerShellStringsCannotBeLeft) {
    // Within the script, every quoted value must be one single-quoted string: counting the
    // quote characters outside doubled pairs gives exactly the template's six.
    for (const auto& folder : awkward) {
        auto script = powershell_shortcut_script(folder + "\\x.lnk", folder + "\\y.exe", folder);
        std::string normalised = script;
        for (auto quote : {"\u2018", "\u2019", "\u201A", "\u201B"})
            for (std::size_t at; (at = normalised.find(quote)) != std::string::npos;)
                normalised.replace(at, std::string_view(quote).size(), "'");
        std::size_t lone = 0;
        for (std::size_t at = 0; at < normalised.size(); ++at) {
            if (normalised[at] != '\'')
                continue;
            bool in_string = lone % 2 == 1;
            if (in_string && at + 1 < normalised.size() && normalised[at + 1] == '\'') {
                ++at; // a doubled quote inside a string
                continue;
            }
            ++lone;
        }
        EXPECT_EQ(lone, 6u) << folder;
    }
}

TEST(Shortcut, CreateDesktopShortcutWritesAnExecutableEntryAndReplacesItLater) {
    auto& user = FakeUser::fresh();
    auto folder = user.games() / "Zarnith";
    create_desktop_shortcut(folder / "ZarnithRemake.exe", folder.native());
    EXPECT_EQ(read_text(user.shortcut()),
              desktop_entry_text((folder / "ZarnithRemake.exe").native(), folder.native()));
    EXPECT_EQ(mode_of(user.shortcut()), 0777u & ~current_umask());
    EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "");

    auto other = user.games() / "Other's";
    create_desktop_shortcut(other / "ZarnithRemake.exe", other.native());
    EXPECT_EQ(read_text(user.shortcut()),
              desktop_entry_text((other / "ZarnithRemake.exe").native(), other.native()));
    EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "");
}

TEST(Shortcut, TheEntryNamesAbsolutePathsAndReplacesALinkNotItsTarget) {
    auto& user = FakeUser::fresh();
    write_text(user.games() / "victim", "precious");
    ::chmod((user.games() / "victim").c_str(), 0600);
    fs::create_symlink(user.games() / "victim", user.shortcut());
    auto previous = fs::current_path();
    fs::current_path(user.games());
    create_desktop_shortcut(fs::path("rel/Zarnith/ZarnithRemake.exe"), "rel/Zarnith/");
    fs::current_path(previous);

    EXPECT_FALSE(fs::is_symlink(user.shortcut()));
    EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "");
    auto parsed = parse_desktop_entry(read_text(user.shortcut()));
    EXPECT_EQ(parsed.exec,
              std::vector<std::string>{(user.games() / "rel/Zarnith/ZarnithRemake.exe").native()});
    EXPECT_EQ(parsed.path, (user.games() / "rel/Zarnith/").native());
    EXPECT_EQ(read_text(user.games() / "victim"), "precious");
    EXPECT_EQ(mode_of(user.games() / "victim"), 0600u);
}

TEST(Shortcut, AFolderTheEntryCannotNameGetsNoEntryAndLeavesAnEarlierOne) {
    // A desktop entry escapes tab, line feed and carriage return and allows no other control
    // character; its values are UTF-8. Such folders are valid on Linux and still install.
    struct Case {
        std::string name;
        bool entry;
    };
    std::vector<Case> cases = {
        {"tab\tline\nreturn\r", true},      {"delete\x7F", false},
        {"not UTF-8 \xFF\xFE", false},      {"overlong \xC0\xAF", false},
        {"NEL \u0085 and LS \u2028", true}, // not ASCII controls: the format allows them
    };
    for (char c = 1; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r')
            cases.push_back({"control " + std::string(1, c), false});
    }
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        const auto earlier = user.games() / "earlier";
        create_desktop_shortcut(earlier / "ZarnithRemake.exe", earlier.native());
        const auto earlier_entry = read_text(user.shortcut());

        const auto folder = user.games() / c.name;
        ASSERT_TRUE(install_launcher({'x'}, InstallFolder::resolve(folder.native()).value()))
            << c.name;
        EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), "x") << c.name;
        EXPECT_TRUE(fs::exists(user.settings_file())) << c.name;
        if (c.entry) {
            EXPECT_EQ(read_text(user.shortcut()),
                      desktop_entry_text((folder / "ZarnithRemake.exe").native(), folder.native()))
                << c.name;
            EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "") << c.name;
        } else {
            EXPECT_EQ(read_text(user.shortcut()), earlier_entry) << c.name;
        }
    }
}

TEST(Shortcut, AShellLinkKeepsNoVariableReferenceAndNoTargetBeyondMaxPath) {
    // A path of `units` UTF-16 code units from `unit`, a character of one or two of them.
    auto path_of = [](std::size_t units, const std::string& unit, std::size_t unit_size) {
        std::string text = "C:\\";
        for (std::size_t have = 3; have < units; have += unit_size)
            text += unit;
        return text;
    };
    struct Case {
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"C:\\Games\\Zarnith\\ZarnithRemake.exe", true},
        {"C:\\100% Games\\ZarnithRemake.exe", true},
        {"C:\\%TEMP%\\ZarnithRemake.exe", false},
        {"C:\\%USERPROFILE%", false},
        {"C:\\50% of 100%", false},
        {"C:\\%%", false},
        {"C:\\%a\\b%\\ZarnithRemake.exe", false},
        {path_of(259, "x", 1), true},
        {path_of(260, "x", 1), false},
        {path_of(259, "Ж", 1), true}, // two bytes, one unit
        {path_of(260, "Ж", 1), false},
        {path_of(259, "ザ", 1), true},         // three bytes, one unit
        {path_of(259, "\U0001F3AE", 2), true}, // four bytes, two units
        {path_of(261, "\U0001F3AE", 2), false},
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_link_keeps(c.text), c.kept) << c.text;
}

TEST(Shortcut, MissingDesktopFolderMeansNoShortcutAndAStillSuccessfulInstall) {
    auto& user = FakeUser::fresh();
    fs::remove_all(user.desktop());
    ASSERT_TRUE(
        install_launcher({'x'}, InstallFolder::resolve((user.games() / "z").native()).value()));
    EXPECT_FALSE(fs::exists(user.desktop())); // not created either
    EXPECT_TRUE(fs::exists(user.settings_file()));
}

TEST(Shortcut, DesktopLaunchesTheInstalledLauncherFromAnyFolder) {
    // A real desktop-entry reader (GIO, as `gio launch` uses it) starts the entry written by
    // an install, for awkward, percent-holding and relative install paths.
    struct Case {
        const char* name;
        std::string install_path; // relative ones are taken from the games folder
    };
    const Case cases[] = {
        {"awkward", "Player's \"$HOME\" `id` \\ Игры\nnext"},
        {"percent signs", "100% %f %u %%/%k%c%i%"},
        {"relative", "relative games/Zarnith/"},
    };
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        const bool relative = c.name == std::string("relative");
        // The relative path is made absolute against the current folder, set to games() below.
        auto folder = user.games() / c.install_path;
        auto install_path = relative ? c.install_path : folder.native();
        auto record = user.games() / "record";
        zr::test::write_recording_program(user.games() / "program", record);
        auto program = read_text(user.games() / "program");
        auto previous = fs::current_path();
        fs::current_path(user.games());
        auto installed = install_launcher(zr::platform::LargeBuffer(program.begin(), program.end()),
                                          InstallFolder::resolve(install_path).value());
        fs::current_path(previous);
        ASSERT_TRUE(installed) << c.name;

        EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "") << c.name;
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(user.shortcut().c_str());
        ASSERT_NE(info, nullptr) << c.name << "\n" << read_text(user.shortcut());
        GError* error = nullptr;
        bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        if (error)
            ADD_FAILURE() << c.name << ": " << error->message;
        g_clear_error(&error);
        g_object_unref(info);
        ASSERT_TRUE(launched) << c.name;
        ASSERT_TRUE(zr::test::wait_for_file(record)) << c.name;
        auto lines = read_text(record);
        EXPECT_TRUE(lines.starts_with(fs::canonical(folder).native() + "\n")) << c.name << lines;
        EXPECT_TRUE(lines.ends_with("\n0\n")) << c.name << lines; // no arguments
    }
}

} // namespace

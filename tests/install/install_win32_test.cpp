// Installation and launch on Windows, in the Wine prefix's own known folders (the test command
// gives every run a throw-away prefix). PowerShell is the recording stand-in built beside the
// tests as powershell.exe, handed to the shortcut step by its test setting; that it lies
// beside this program is what the planting test needs. The launcher is the same recording
// program installed under the launcher's name.

#include "../support/fresh_settings.h"
#include "../support/planted_files_win32.h"
#include "../support/scoped_variable_win32.h"
#include "../support/temp_folder.h"
#include "install/install_folder.h"
#include "install/install_path.h"
#include "install/launch.h"
#include "install/launcher_file.h"
#include "install/settings.h"
#include "install/shortcut.h"
#include "platform/file_ops.h"
#include "platform/known_folders.h"
#include "platform/path.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <vector>

namespace {

using namespace zr::install;
using zr::platform::from_text;
using zr::platform::to_text;
using zr::test::fresh_settings_file;
using zr::test::read_text;
using zr::test::ScopedVariable;
using zr::test::TempFolder;
using zr::test::wait_for_file;
using zr::test::write_text;
namespace fs = std::filesystem;

fs::path roaming() {
    return zr::platform::roaming_app_data().value();
}

fs::path settings_file() {
    return roaming() / "ZarnithRemake" / "settings.json";
}

fs::path legacy_file() {
    return roaming() / "BrennorLauncher" / "settings.json";
}

std::string desktop_text() {
    return to_text(zr::platform::desktop_dir().value());
}

// Each test starts without settings of either launcher.
void forget_settings() {
    fs::remove_all(roaming() / "ZarnithRemake");
    fs::remove_all(roaming() / "BrennorLauncher");
}

std::string recorder_bytes() {
    return read_text(fs::path(ZR_TEST_RECORDER));
}

zr::platform::LargeBuffer buffer_of(const std::string& text) {
    return zr::platform::LargeBuffer(text.begin(), text.end());
}

// Every path below `root`.
std::set<fs::path> listing(const fs::path& root) {
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(entry.path());
    return paths;
}

// The recording PowerShell, as the shortcut step's test setting names it.
ShortcutSettings recording_powershell() {
    return {.wait_limit = shortcut_wait_limit,
            .powershell = fs::path(ZR_TEST_RECORDER).parent_path() / "powershell.exe"};
}

std::string current_folder_text() {
    return to_text(fs::canonical(fs::current_path()).make_preferred());
}

// What the recording PowerShell writes for a shortcut script: its working folder (this
// process's), the five arguments and, as the last one, the script.
std::string powershell_record(const std::string& script) {
    return current_folder_text() + "\n5\n-NoProfile\n-ExecutionPolicy\nBypass\n-Command\n" +
           script + "\n";
}

TEST(InstallWindows, DefaultPathIsTheLocalApplicationDataWithTheProductFolder) {
    const std::string local = to_text(zr::platform::local_app_data().value());
    EXPECT_EQ(proposed_install_path(), local + "\\ZarnithRemake");
    EXPECT_FALSE(fs::exists(from_text(local + "\\ZarnithRemake"))); // nothing is created

    using Folder = std::optional<fs::path>;
    struct Case {
        Folder local, roaming, profile;
        const char* proposed;
    };
    const Case cases[] = {
        {L"C:\\u\\Local", L"C:\\u\\Roaming", L"C:\\u", "C:\\u\\Local\\ZarnithRemake"},
        {std::nullopt, L"C:\\u\\Roaming", L"C:\\u", "C:\\u\\Roaming\\ZarnithRemake"},
        {std::nullopt, std::nullopt, L"C:\\u", "C:\\u\\ZarnithRemake"},
        {std::nullopt, std::nullopt, std::nullopt, ".\\ZarnithRemake"},
        {L"C:\\", std::nullopt, std::nullopt, "C:\\ZarnithRemake"},
        {L"C:\\u/", std::nullopt, std::nullopt, "C:\\u/ZarnithRemake"},
        {std::wstring(L"C:\\caf\xD800"), std::nullopt, std::nullopt,
         "C:\\caf\xEF\xBF\xBD\\ZarnithRemake"},
        {L"C:\\\U0001F3AE", std::nullopt, std::nullopt, "C:\\\xF0\x9F\x8E\xAE\\ZarnithRemake"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_install_path(c.local, c.roaming, c.profile), c.proposed);
}

TEST(InstallWindows, SettingsAreSeededInTheRoamingApplicationData) {
    struct Case {
        const char* name;
        const char* own;    // the launcher's own settings before, or null
        const char* legacy; // the legacy launcher's, or null
        const char* install_path;
        std::string expected;
    };
    const Case cases[] = {
        {"fresh", nullptr, nullptr, "C:\\Games\\Zarnith",
         fresh_settings_file("  \"game_dir\": \"C:\\\\Games\\\\Zarnith\\\\game\",\n")},
        {"trailing separator and relative", nullptr, nullptr, "rel\\Игры\\",
         fresh_settings_file("  \"game_dir\": \"rel\\\\Игры\\\\game\",\n")},
        {"own kept and sorted", "{\"zz\": [1, {\"b\": 2, \"a\": \"é\"}], \"ram\": 8192}",
         "{\"ram\": 1}", "D:\\Z",
         "{\n  \"auto_connect\": true,\n  \"cdn_pin_base\": null,\n  \"cdn_region\": \"eu\",\n"
         "  \"fullscreen\": false,\n  \"game_dir\": \"D:\\\\Z\\\\game\",\n  \"height\": 720,\n"
         "  \"java_path\": \"\",\n  \"on_launch_action\": \"hide_to_tray\",\n"
         "  \"player_name\": \"\",\n  \"ram\": 8192,\n  \"width\": 1280,\n  \"zz\": [\n"
         "    1,\n    {\n      \"a\": \"é\",\n      \"b\": 2\n    }\n  ]\n}"},
        {"legacy taken over", "[\"not an object\"]", "{\"player_name\": \"Игрок\"}", "D:\\Z",
         "{\n  \"auto_connect\": true,\n  \"cdn_pin_base\": null,\n  \"cdn_region\": \"eu\",\n"
         "  \"fullscreen\": false,\n  \"game_dir\": \"D:\\\\Z\\\\game\",\n  \"height\": 720,\n"
         "  \"java_path\": \"\",\n  \"on_launch_action\": \"hide_to_tray\",\n"
         "  \"player_name\": \"Игрок\",\n  \"ram\": 4096,\n  \"width\": 1280\n}"},
    };
    for (const auto& c : cases) {
        forget_settings();
        if (c.own != nullptr)
            write_text(settings_file(), c.own);
        if (c.legacy != nullptr)
            write_text(legacy_file(), c.legacy);
        seed_settings(c.install_path);
        EXPECT_EQ(read_text(settings_file()), c.expected) << c.name;
        if (c.legacy != nullptr) {
            EXPECT_EQ(read_text(legacy_file()), c.legacy) << c.name; // never written
        }
        EXPECT_FALSE(fs::exists(from_text(c.install_path))) << c.name;
    }
    forget_settings();
}

TEST(InstallWindows, ASettingsGameFolderHoldingGameJarIsKept) {
    TempFolder temp;
    forget_settings();
    write_text(temp / "game/game.jar", "jar");
    const std::string kept = to_text(temp / "game");
    nlohmann::json own = {{"game_dir", kept}};
    write_text(settings_file(), own.dump());
    seed_settings("C:\\Games\\Zarnith");
    EXPECT_EQ(read_settings_object(settings_file()).value()["game_dir"], kept);
    forget_settings();
}

TEST(InstallWindows, TheShortcutIsSavedByPowerShellWithTheScriptAsOneArgument) {
    const std::string lnk = desktop_text() + "\\ZarnithRemake.lnk";
    struct Case {
        const char* install_path;
        std::string target, working_folder; // as they stand in the script
    };
    const Case cases[] = {
        {"C:\\Games\\Zarnith", "C:\\Games\\Zarnith\\ZarnithRemake.exe", "C:\\Games\\Zarnith"},
        {"C:\\Games\\Player's Games", "C:\\Games\\Player''s Games\\ZarnithRemake.exe",
         "C:\\Games\\Player''s Games"},
        {"C:\\Games\\Zarnith\\", "C:\\Games\\Zarnith\\ZarnithRemake.exe", "C:\\Games\\Zarnith\\"},
        {"rel\\Игры \"x\"", "rel\\Игры \"x\"\\ZarnithRemake.exe", "rel\\Игры \"x\""},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
        create_desktop_shortcut(zr::platform::join(from_text(c.install_path), "ZarnithRemake.exe"),
                                c.install_path, recording_powershell());
        EXPECT_EQ(read_text(temp / "record"),
                  powershell_record("$s=(New-Object -COM WScript.Shell).CreateShortcut('" + lnk +
                                    "');$s.TargetPath='" + c.target + "';$s.WorkingDirectory='" +
                                    c.working_folder + "';$s.Save()"))
            << c.install_path;
    }
}

TEST(InstallWindows, NoShortcutWhereTheLinkWouldExpandAVariableOrCutTheTarget) {
    // The shell expands "%NAME%" in a link's target and working folder when it is used, and a
    // target holds at most MAX_PATH - 1 characters: such folders get no PowerShell at all.
    // The target is the folder and "\\ZarnithRemake.exe", 18 characters.
    auto folder_for_target = [](std::size_t target_length) {
        return "C:\\" + std::string(target_length - 3 - 18, 'x');
    };
    struct Case {
        std::string install_path;
        bool shortcut;
    };
    const Case cases[] = {
        {"C:\\Games\\%ZR_RECORD%", false}, // a variable set right now, in this process
        {"C:\\Games\\%NOT_SET_ANYWHERE%", false}, {"C:\\Games\\50% of 100%", false},
        {"C:\\Games\\100% Zarnith", true},        {folder_for_target(259), true},
        {folder_for_target(260), false},          {folder_for_target(400), false},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
        const auto target = zr::platform::join(from_text(c.install_path), "ZarnithRemake.exe");
        create_desktop_shortcut(target, c.install_path, recording_powershell());
        // The recorder has ended when create_desktop_shortcut returns.
        EXPECT_EQ(fs::exists(temp / "record"), c.shortcut) << c.install_path;
        if (c.shortcut) {
            EXPECT_NE(read_text(temp / "record").find("$s.TargetPath='" + to_text(target) + "'"),
                      std::string::npos)
                << c.install_path;
        }
    }
}

TEST(InstallWindows, APowerShellThatNeverEndsHoldsTheInstallOnlyForTheWaitLimit) {
    TempFolder temp;
    forget_settings();
    const std::wstring event_name = L"zr-hold-" + std::to_wstring(GetCurrentProcessId());
    HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(hold, nullptr);
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    ScopedVariable hold_name(L"ZR_HOLD", event_name);

    const auto limit = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    auto settings = recording_powershell();
    settings.wait_limit = limit;
    auto installed = install_launcher(
        buffer_of("launcher"), InstallFolder::resolve(to_text(temp / "Zarnith")).value(), settings);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(installed);
    EXPECT_EQ(read_text(temp / "Zarnith" / "ZarnithRemake.exe"), "launcher");
    EXPECT_TRUE(fs::exists(settings_file()));
    EXPECT_GE(took, limit);
    EXPECT_LT(took, shortcut_wait_limit / 2);
    // PowerShell was started and is still waiting: the install went on without it, and did
    // not end it.
    EXPECT_TRUE(wait_for_file(temp / "record"));
    EXPECT_FALSE(fs::exists(temp / "record.released"));
    SetEvent(hold);
    EXPECT_TRUE(wait_for_file(temp / "record.released"));
    CloseHandle(hold);
    forget_settings();
}

TEST(InstallWindows, InstallPlacesTheLauncherAndLaunchStartsItInTheInstallFolder) {
    TempFolder temp;
    forget_settings();
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    const auto folder = temp / "Игры" / "Zarnith";
    const std::string program = recorder_bytes();
    ASSERT_FALSE(program.empty());

    ASSERT_TRUE(install_launcher(buffer_of(program),
                                 InstallFolder::resolve(to_text(folder) + "\\").value(),
                                 recording_powershell()));
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), program);
    EXPECT_FALSE(fs::exists(folder / "ZarnithRemake.exe.part"));
    EXPECT_EQ(read_settings_object(settings_file()).value()["game_dir"],
              to_text(folder) + "\\game");
    ASSERT_TRUE(wait_for_file(temp / "record")); // the shortcut step's PowerShell
    fs::remove(temp / "record");

    ASSERT_TRUE(start_launcher(InstallFolder::resolve(to_text(folder)).value()));
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"),
              to_text(fs::canonical(folder).make_preferred()) + "\n0\n");
    forget_settings();
}

TEST(InstallWindows, LeftoversAndLinksAtTheStagingNameNeitherFailNorLeak) {
    // Retries after a failed install, and files planted in the install folder: the staging
    // file is created new each time, and a link there never carries the launcher elsewhere.
    TempFolder temp;
    write_text(temp / "victim", "a user's file");
    for (const auto& c : zr::test::plantings(temp / "victim", "half a launcher")) {
        forget_settings();
        ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
        const auto folder = temp / c.name;
        fs::create_directories(folder);
        if (!c.plant(folder / "ZarnithRemake.exe.part")) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the system made none\n";
            continue;
        }
        auto installed = install_launcher(buffer_of("launcher"),
                                          InstallFolder::resolve(to_text(folder)).value());
        ASSERT_TRUE(installed) << c.name << ": " << installed.error();
        EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), "launcher") << c.name;
        EXPECT_FALSE(fs::exists(folder / "ZarnithRemake.exe.part")) << c.name;
        wait_for_file(temp / "record");
        fs::remove(temp / "record");
    }
    EXPECT_EQ(read_text(temp / "victim"), "a user's file");
    forget_settings();
}

TEST(InstallWindows, UnreadableSettingsAreKeptAsideAndAByteOrderMarkIsNothing) {
    const std::string player = "{\"player_name\": \"Тимофей\", \"ram\": 8192}";
    struct Case {
        const char* name;
        std::string own;
        bool read; // the player's values are taken; otherwise the old bytes are kept aside
    };
    // clang-format off
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + player,                      true},
        {"lone surrogate",  "{\"player_name\": \"\\udc00\"}",              false},
        {"NUL byte",        player + std::string(1, '\0'),                  false},
        {"too large",       std::string(zr::platform::max_local_file_size + 1, ' ') + player, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        forget_settings();
        write_text(settings_file(), c.own);
        seed_settings("C:\\g");
        auto written = read_settings_object(settings_file());
        ASSERT_TRUE(written) << c.name;
        std::vector<fs::path> asides;
        for (const auto& entry : fs::directory_iterator(settings_file().parent_path()))
            if (entry.path().filename() != "settings.json")
                asides.push_back(entry.path());
        if (c.read) {
            EXPECT_EQ((*written)["player_name"], "Тимофей") << c.name;
            EXPECT_TRUE(asides.empty()) << c.name;
        } else {
            EXPECT_EQ(read_text(settings_file()),
                      fresh_settings_file("  \"game_dir\": \"C:\\\\g\\\\game\",\n"))
                << c.name;
            ASSERT_EQ(asides.size(), 1u) << c.name;
            EXPECT_TRUE(asides[0].filename().string().starts_with("settings.json.unreadable-"))
                << c.name;
            EXPECT_EQ(read_text(asides[0]), c.own) << c.name;
        }
    }
    forget_settings();
}

TEST(InstallWindows, FailuresAnswerTheLeadInAndTheSystemCode) {
    TempFolder temp;
    write_text(temp / "a file", "x");
    fs::create_directories(temp / "empty");
    struct Case {
        const char* name;
        std::function<zr::Result<void>()> run;
        std::string lead_in;
        int code;
    };
    const Case cases[] = {
        {"install path is a file",
         [&] {
             return install_launcher(buffer_of("x"),
                                     InstallFolder::resolve(to_text(temp / "a file")).value());
         },
         "не удалось создать папку: ", ERROR_ALREADY_EXISTS},
        {"nothing installed",
         [&] { return start_launcher(InstallFolder::resolve(to_text(temp / "empty")).value()); },
         "не удалось запустить лаунчер: ", ERROR_FILE_NOT_FOUND},
        {"no install folder",
         [&] { return start_launcher(InstallFolder::resolve(to_text(temp / "missing")).value()); },
         "не удалось запустить лаунчер: ", ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        auto outcome = c.run();
        ASSERT_FALSE(outcome) << c.name;
        const std::string suffix = " (os error " + std::to_string(c.code) + ")";
        EXPECT_TRUE(outcome.error().starts_with(c.lead_in)) << c.name << ": " << outcome.error();
        EXPECT_TRUE(outcome.error().ends_with(suffix)) << c.name << ": " << outcome.error();
    }
}

TEST(InstallWindows, OnlyTheSystemFoldersPowerShellIsStarted) {
    // The recording powershell.exe lies beside this program, where a search by name would
    // look first. Without the test setting, the shortcut step starts the system's only: here
    // Wine's PowerShell, which records nothing, and then the recorder put in its place.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    const fs::path system_powershell =
        fs::path(std::wstring(system, length)) / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    const fs::path planted = fs::path(ZR_TEST_RECORDER).parent_path() / "powershell.exe";
    ASSERT_TRUE(fs::exists(planted));
    ASSERT_TRUE(fs::exists(system_powershell));
    TempFolder temp;
    const fs::path kept = temp / "wine-powershell.exe";
    ASSERT_TRUE(CopyFileW(system_powershell.c_str(), kept.c_str(), TRUE));
    struct Case {
        const char* name;
        bool recorder_in_the_system_folder;
        bool started; // the recorder
    };
    const Case cases[] = {
        {"planted beside the program", false, false},
        {"in the system folder", true, true},
    };
    for (const auto& c : cases) {
        ScopedVariable record(L"ZR_RECORD", (temp / c.name).native());
        if (c.recorder_in_the_system_folder) {
            ASSERT_TRUE(CopyFileW(planted.c_str(), system_powershell.c_str(), FALSE)) << c.name;
        }
        create_desktop_shortcut(temp / "Zarnith" / "ZarnithRemake.exe", to_text(temp / "Zarnith"));
        ASSERT_TRUE(CopyFileW(kept.c_str(), system_powershell.c_str(), FALSE)) << c.name;
        EXPECT_EQ(fs::exists(temp / c.name), c.started) << c.name;
    }
}

TEST(InstallWindows, InstallPathsAreMadeAbsoluteOnceOrRefusedNamingThePath) {
    TempFolder temp;
    const auto previous = fs::current_path();
    fs::current_path(temp.path());
    wchar_t current[4096];
    const DWORD length = GetCurrentDirectoryW(4096, current);
    ASSERT_GT(length, 0u);
    std::string here = to_text(std::wstring(current, length));
    if (here.back() == '\\')
        here.pop_back();
    const std::string drive = here.substr(0, 2); // "C:"
    const std::string below = here.substr(2);    // "\users\...\Temp\zr-..."
    struct Case {
        std::string install_path;
        std::string folder; // where everything lands, or empty for a refusal
        std::string reason; // of the refusal
    };
    const std::string dot_or_space = "имя папки не может оканчиваться точкой или пробелом";
    const std::string colon = "двоеточие допустимо только после буквы диска";
    // clang-format off
    const Case cases[] = {
        {here + "\\Zarnith",            here + "\\Zarnith",         ""},
        {"rel\\Zarnith",                here + "\\rel\\Zarnith",    ""},
        {drive + "rel2\\Zarnith",       here + "\\rel2\\Zarnith",   ""},
        {below + "\\rooted",            here + "\\rooted",          ""},
        {here + "/slashes/Zarnith/",    here + "\\slashes\\Zarnith\\", ""},
        {"a\\.\\b\\..\\dots",           here + "\\a\\dots",         ""},
        {here + "\\Zarnith.",           "",                         dot_or_space},
        {"Zarnith.\\",                  "",                         dot_or_space},
        {"Zarnith ",                    "",                         dot_or_space},
        {"Zarnith \\inner",             "",                         dot_or_space},
        {"...\\inner",                  "",                         dot_or_space},
        {"name:stream",                 "",                         colon},
        {here + "\\a:b\\Zarnith",       "",                         colon},
        {"::",                          "",                         colon},
    };
    // clang-format on
    for (const auto& c : cases) {
        forget_settings();
        TempFolder records;
        ScopedVariable record(L"ZR_RECORD", (records / "record").native());
        const auto before = listing(temp.path());
        // As the command table installs: the folder resolved once, then the install into it.
        auto installed = InstallFolder::resolve(c.install_path).and_then([](const auto& folder) {
            return install_launcher(buffer_of("launcher"), folder, recording_powershell());
        });
        if (c.folder.empty()) {
            ASSERT_FALSE(installed) << c.install_path;
            EXPECT_EQ(listing(temp.path()), before) << c.install_path; // not even a folder
            EXPECT_EQ(installed.error(),
                      "недопустимая папка «" + c.install_path + "»: " + c.reason);
            EXPECT_FALSE(fs::exists(settings_file())) << c.install_path;
            EXPECT_FALSE(fs::exists(records / "record")) << c.install_path;
            continue;
        }
        ASSERT_TRUE(installed) << c.install_path << ": " << installed.error();
        // The files, the settings and the shortcut all name the one absolute folder.
        std::string folder = c.folder;
        if (folder.back() == '\\')
            folder.pop_back();
        EXPECT_EQ(read_text(from_text(folder + "\\ZarnithRemake.exe")), "launcher")
            << c.install_path;
        EXPECT_EQ(read_settings_object(settings_file()).value()["game_dir"], folder + "\\game")
            << c.install_path;
        const std::string lnk = desktop_text() + "\\ZarnithRemake.lnk";
        EXPECT_EQ(read_text(records / "record"),
                  powershell_record("$s=(New-Object -COM WScript.Shell).CreateShortcut('" + lnk +
                                    "');$s.TargetPath='" + folder +
                                    "\\ZarnithRemake.exe';$s.WorkingDirectory='" + c.folder +
                                    "';$s.Save()"))
            << c.install_path;
    }
    fs::current_path(previous);
    forget_settings();
}

TEST(InstallWindows, OneFolderIsClaimedByOneInstallWhateverItsSpelling) {
    TempFolder temp;
    const std::string folder = to_text(temp / "Zarnith");
    auto first = FolderClaim::take(InstallFolder::resolve(folder).value());
    ASSERT_TRUE(first);
    std::string upper = folder;
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& spelling : {folder, folder + "\\", upper, folder + "\\..\\Zarnith"}) {
        auto second = FolderClaim::take(InstallFolder::resolve(spelling).value());
        ASSERT_FALSE(second) << spelling;
        EXPECT_TRUE(second.error().ends_with("» уже идёт установка: дождитесь её окончания"))
            << second.error();
    }
    EXPECT_TRUE(FolderClaim::take(InstallFolder::resolve(folder + "2").value()));
    { auto moved = std::move(*first); }
    EXPECT_TRUE(FolderClaim::take(InstallFolder::resolve(upper).value()));
}

TEST(InstallWindows, TheFolderLockIsASessionMutexHeldOnceAndGoneWithItsHolder) {
    using zr::platform::NamedLock;
    const std::string name = "test-" + std::to_string(GetCurrentProcessId());
    {
        auto held = NamedLock::try_take(name);
        ASSERT_EQ(held.state(), NamedLock::State::Taken);
        EXPECT_EQ(NamedLock::try_take(name).state(), NamedLock::State::HeldElsewhere);
        // Another installer process finds it by its name in the session's namespace.
        const std::wstring full =
            L"Local\\zarnith-remake-" + std::wstring(name.begin(), name.end());
        HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, full.c_str());
        EXPECT_NE(other, nullptr);
        if (other != nullptr)
            CloseHandle(other);
    }
    EXPECT_EQ(NamedLock::try_take(name).state(), NamedLock::State::Taken);
}

} // namespace

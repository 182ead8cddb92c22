// Installs and starts the launcher through zr-headless at install paths full of characters
// that quoting, escaping, text conversion or path handling could get wrong, with real files.
// Whatever the path, the files land in the chosen folder, the settings folder and the
// desktop entry only, the entry stays one valid entry that runs the launcher there (or, for a
// folder no entry can name, there is none), and the launcher starts in that folder.

#include "../support/desktop_entry_check.h"
#include "../support/headless.h"
#include "desktop_entry.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace zr::test {
namespace {

namespace fs = std::filesystem;
using Json = Headless::Json;

// The launcher records the folder it was started in and how many arguments it got.
const std::string recording_launcher = "#!/bin/sh\n{ pwd; echo \"$#\"; } > started.txt\n";

struct Case {
    const char* name;
    // The install path below the chosen parent folder; `relative` paths are sent as they
    // are, relative to zr-headless's working folder.
    std::string below;
    bool relative = false;
    // Whether a desktop entry can name the folder: it has no escape for control characters
    // other than tab, line feed and carriage return.
    bool entry = true;
};

// Test names show the case's name rather than its bytes.
void PrintTo(const Case& test_case, std::ostream* out) {
    *out << test_case.name;
}

// A path below "/chosen/" that makes the whole install path exactly `total` bytes long, in
// components of at most 200 bytes (names may have 255).
std::string long_path_below(const fs::path& chosen, std::size_t total) {
    const std::size_t prefix = chosen.string().size() + 1;
    std::string below;
    while (prefix + below.size() < total) {
        if (!below.empty())
            below += '/';
        const auto left = total - prefix - below.size();
        below += std::string(std::min<std::size_t>(left, 200), 'x');
    }
    return below;
}

// clang-format off
const Case cases[] = {
    {"Spaces",            " Zarnith  Remake /  games "},
    {"Apostrophes",       "Player's 'Games'/it's"},
    {"DoubleQuotes",      "\"Zarnith\" \"Remake\"/\"\""},
    {"Backslashes",       "back\\slash\\/\\n\\s\\\\"},
    {"PercentSigns",      "100% %f %u %%/%k%c%i%"},
    {"Newlines",          "new\nline\n[Desktop Entry]\nExec=/bin/false\n/\n"},
    {"ShellSpecials",     "$HOME `id` $(id) ;|&<>*?#~="},
    {"Cyrillic",          "Игры/Зарнит Ремейк"},
    {"Cjk",               "游戏/ザーニス 리메이크"},
    {"Emoji",             "🎮 Games 🚀/👾"},
    {"FourThousandBytes", ""}, // made by long_path_below
    {"Relative",          "relative games/Zarnith", true},
    {"ControlCharacters", "bell\a escape\x1B/delete\x7F", false, false},
};
// clang-format on

// Everything under a folder: each entry's path below it, with its kind and permissions and,
// for files, the bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
    Snapshot entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto below = entry.path().lexically_relative(root).string();
        const auto mode = std::to_string(static_cast<int>(entry.status().permissions()));
        entries[below] = entry.is_directory() ? "folder " + mode
                                              : "file " + mode + " " + read_text(entry.path());
    }
    return entries;
}

bool is_within(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// The user's desktop entry: one valid entry that runs the launcher in `install`.
void expect_one_entry_running(const FakeUser& user, const fs::path& install) {
    const auto text = read_text(user.shortcut());
    EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "") << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    const auto entry = parse_desktop_entry(text);
    EXPECT_EQ(entry.groups, std::vector<std::string>{"Desktop Entry"}) << text;
    EXPECT_EQ(std::set<std::string>(entry.keys.begin(), entry.keys.end()),
              (std::set<std::string>{"Type", "Name", "Exec", "Path"}))
        << text;
    EXPECT_EQ(entry.keys.size(), 4u) << text;
    // The entry names the install folder absolutely: a desktop starts it from a folder of its
    // own. A launcher path holding '%' is started through /bin/sh (GLib looks for the program
    // before it undoes "%%").
    const std::string launcher = install.string() + "/ZarnithRemake.exe";
    const auto expected_exec =
        launcher.find('%') == std::string::npos
            ? std::vector<std::string>{launcher}
            : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", launcher};
    EXPECT_EQ(entry.exec, expected_exec) << text;
    EXPECT_EQ(entry.path, install.string()) << text;
}

class HostilePaths : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        served = new TempFolder;
        publish_launcher(served->path(), recording_launcher, "1.0.0");
        mirror = new Mirror(served->path());
    }
    static void TearDownTestSuite() {
        delete mirror;
        delete served;
    }
    static inline TempFolder* served = nullptr;
    static inline Mirror* mirror = nullptr;
};

TEST_P(HostilePaths, InstallSettingsShortcutAndLaunchStayInTheirPlaces) {
    FakeUser user;
    const fs::path chosen = user.root() / "chosen";
    const fs::path working = user.root() / "working";
    fs::create_directories(chosen);
    fs::create_directories(working);

    const Case& test_case = GetParam();
    const std::string below =
        test_case.below.empty() ? long_path_below(chosen, 4000) : test_case.below;
    const std::string install_text = test_case.relative ? below : (chosen / below).string();
    if (test_case.below.empty()) {
        ASSERT_EQ(install_text.size(), 4000u);
    }
    // Where the install must land: the relative path taken from zr-headless's folder.
    const fs::path install = test_case.relative ? working / below : fs::path(install_text);
    const std::string install_key = install.lexically_normal().string();

    const auto before = snapshot(user.root());
    {
        Headless headless(user, mirror->base(), {.working_directory = working});
        headless.call(1, "start_install", {{"installPath", install_text}});
        ASSERT_EQ(headless.answer_to(1), Json::parse(R"({"id":1,"ok":null})"));
        headless.call(2, "launch_app", {{"installPath", install_text}});
        EXPECT_EQ(headless.process().wait(), 0);
    }
    const fs::path record = install / "started.txt";
    for (int i = 0; i < 400 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The launcher may still be writing its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The launcher was placed whole and started in the install folder, without arguments.
    EXPECT_EQ(read_text(install / "ZarnithRemake.exe"), recording_launcher);
    EXPECT_EQ(read_text(record), fs::canonical(install).string() + "\n0\n");

    // The settings point at the game folder below the install folder, named absolutely: the
    // launcher, started in that folder, would read a relative one from there.
    auto settings = Json::parse(read_text(user.settings_file()));
    EXPECT_EQ(settings["game_dir"], install.string() + "/game");

    // The desktop entry stays one valid entry that runs the launcher in the install folder.
    if (test_case.entry) {
        expect_one_entry_running(user, install);
    } else {
        EXPECT_FALSE(fs::exists(user.shortcut()));
    }

    // Nothing was written or removed anywhere else in the world. The folders on the way to
    // the install folder may be new.
    const auto after = snapshot(user.root());
    auto allowed = [&](const std::string& below_root, bool folder) {
        const auto full = (user.root() / below_root).lexically_normal().string();
        return is_within(full, install_key) ||
               is_within(full, user.settings_file().parent_path().string()) ||
               full == user.shortcut().string() || (folder && is_within(install_key, full));
    };
    std::set<std::string> written;
    for (const auto& [path, content] : after) {
        auto earlier = before.find(path);
        if (earlier == before.end() || earlier->second != content) {
            written.insert((user.root() / path).lexically_normal().string());
            EXPECT_TRUE(allowed(path, content.rfind("folder", 0) == 0))
                << "written outside the install folder, the settings and the desktop entry: "
                << path;
        }
    }
    // The comparison sees the install's own files, so it would see others too.
    std::vector<fs::path> expected{install / "ZarnithRemake.exe", user.settings_file()};
    if (test_case.entry)
        expected.push_back(user.shortcut());
    for (const auto& file : expected)
        EXPECT_TRUE(written.count(file.lexically_normal().string())) << file;
    for (const auto& [path, content] : before)
        EXPECT_TRUE(after.count(path)) << "removed: " << path;
}

INSTANTIATE_TEST_SUITE_P(, HostilePaths, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& each) {
                             return each.param.name;
                         });

} // namespace
} // namespace zr::test

#include "../support/fake_user.h"
#include "../support/file_modes_posix.h"
#include "../support/fresh_settings.h"
#include "install/settings.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using zr::test::mode_of;
using namespace zr::install;
using zr::test::FakeUser;
using zr::test::fresh_settings_file;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::write_text;
namespace fs = std::filesystem;

TEST(Settings, FreshFileIsExactlyTheDefaults) {
    auto& user = FakeUser::fresh();
    auto install = user.games() / "Zarnith";
    seed_settings(install.native());
    EXPECT_EQ(read_text(user.settings_file()),
              fresh_settings_file("  \"game_dir\": \"" + (install / "game").native() + "\",\n"));
    EXPECT_FALSE(fs::exists(install)); // neither the install folder nor the game folder
    EXPECT_FALSE(fs::exists(user.legacy_file()));
}

TEST(Settings, InstallPathIsJoinedAsGivenAndEscaped) {
    struct Case {
        const char* install_path;
        const char* game_dir_line;
    };
    const Case cases[] = {
        {"relative/dir", "  \"game_dir\": \"relative/dir/game\",\n"},
        {"/trailing/", "  \"game_dir\": \"/trailing/game\",\n"},
        {"/q\"b\\s/Игры", "  \"game_dir\": \"/q\\\"b\\\\s/Игры/game\",\n"},
        {"/tab\there", "  \"game_dir\": \"/tab\\there/game\",\n"},
    };
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        seed_settings(c.install_path);
        EXPECT_EQ(read_text(user.settings_file()), fresh_settings_file(c.game_dir_line))
            << c.install_path;
    }
}

TEST(Settings, ExistingKeysAndUnknownKeysAreKeptAndSorted) {
    auto& user = FakeUser::fresh();
    fs::create_directories(user.settings_file().parent_path());
    write_text(user.settings_file(),
               R"({"zeta":{"b":[3,{"y":1,"x":2}],"a":{}},"ram":8192,"player_name":"Тимофей",)"
               R"("cdn_pin_base":"http://pin/","width":"wide","Upper":[],"ratio":1.5,)"
               R"("big":18446744073709551615,"neg":-42,"whole":2.0,"tiny":1e-300})");
    seed_settings("/games/z");
    EXPECT_EQ(read_text(user.settings_file()), "{\n"
                                               "  \"Upper\": [],\n"
                                               "  \"auto_connect\": true,\n"
                                               "  \"big\": 18446744073709551615,\n"
                                               "  \"cdn_pin_base\": \"http://pin/\",\n"
                                               "  \"cdn_region\": \"eu\",\n"
                                               "  \"fullscreen\": false,\n"
                                               "  \"game_dir\": \"/games/z/game\",\n"
                                               "  \"height\": 720,\n"
                                               "  \"java_path\": \"\",\n"
                                               "  \"neg\": -42,\n"
                                               "  \"on_launch_action\": \"hide_to_tray\",\n"
                                               "  \"player_name\": \"Тимофей\",\n"
                                               "  \"ram\": 8192,\n"
                                               "  \"ratio\": 1.5,\n"
                                               "  \"tiny\": 1e-300,\n"
                                               "  \"whole\": 2.0,\n"
                                               "  \"width\": \"wide\",\n"
                                               "  \"zeta\": {\n"
                                               "    \"a\": {},\n"
                                               "    \"b\": [\n"
                                               "      3,\n"
                                               "      {\n"
                                               "        \"x\": 2,\n"
                                               "        \"y\": 1\n"
                                               "      }\n"
                                               "    ]\n"
                                               "  }\n"
                                               "}");
    // What was written reads back as the same values.
    auto reread = read_settings_object(user.settings_file());
    ASSERT_TRUE(reread);
    EXPECT_EQ((*reread)["ratio"], 1.5);
    EXPECT_EQ((*reread)["tiny"], 1e-300);
    EXPECT_TRUE((*reread)["whole"].is_number_float());
    EXPECT_EQ(render_settings(*reread), read_text(user.settings_file()));
}

TEST(Settings, GameDirIsKeptOnlyWhenItHoldsARegularGameJar) {
    auto& user = FakeUser::fresh();
    auto outside = user.games() / "elsewhere";
    fs::create_directories(outside / "with-jar");
    write_text(outside / "with-jar/game.jar", "jar");
    fs::create_directories(outside / "jar-is-folder/game.jar");
    fs::create_directories(outside / "empty");
    fs::create_directories(outside / "linked");
    fs::create_symlink(outside / "with-jar/game.jar", outside / "linked/game.jar");
    auto previous = fs::current_path();
    fs::current_path(outside);

    const std::string replaced = "/install/game";
    struct Case {
        std::string game_dir_json;
        std::string kept_or_replaced; // the JSON text expected back
    };
    const Case cases[] = {
        {"\"" + (outside / "with-jar").native() + "\"",
         "\"" + (outside / "with-jar").native() + "\""},
        {"\"" + (outside / "with-jar/").native() + "\"",
         "\"" + (outside / "with-jar/").native() + "\""},
        {"\"" + (outside / "linked").native() + "\"", "\"" + (outside / "linked").native() + "\""},
        {"\"with-jar\"", "\"with-jar\""}, // relative to the current folder
        {"\"" + (outside / "jar-is-folder").native() + "\"", "\"" + replaced + "\""},
        {"\"" + (outside / "empty").native() + "\"", "\"" + replaced + "\""},
        {"\"" + (outside / "missing").native() + "\"", "\"" + replaced + "\""},
        {"null", "\"" + replaced + "\""},
        {"42", "\"" + replaced + "\""},
        {"[\"" + (outside / "with-jar").native() + "\"]", "\"" + replaced + "\""},
        // A NUL must not cut the path short to name the jar itself.
        {"\"" + (outside / "with-jar/game.jar").native() + "\\u0000\"", "\"" + replaced + "\""},
    };
    for (const auto& c : cases) {
        auto settings = parse_settings_object("{\"game_dir\":" + c.game_dir_json + "}");
        ASSERT_TRUE(settings) << c.game_dir_json;
        auto seeded = seeded_settings(*settings, "/install");
        EXPECT_EQ(SettingsJson(seeded["game_dir"]).dump(), c.kept_or_replaced) << c.game_dir_json;
    }
    fs::current_path(previous);
}

TEST(Settings, LegacyFileIsTakenOverAndLeftUntouched) {
    auto& user = FakeUser::fresh();
    fs::create_directories(user.legacy_file().parent_path());
    std::string legacy = "{ \"ram\" : 2048, \"player_name\": \"old\" }\n";
    write_text(user.legacy_file(), legacy);
    seed_settings("/g");
    auto written = read_settings_object(user.settings_file());
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["ram"], 2048);
    EXPECT_EQ((*written)["player_name"], "old");
    EXPECT_EQ((*written)["game_dir"], "/g/game");
    EXPECT_EQ(written->size(), 11u);
    EXPECT_EQ(read_text(user.legacy_file()), legacy);

    // Once the launcher's own file is readable, the legacy file no longer counts.
    write_text(user.legacy_file(), "{\"ram\": 1}");
    seed_settings("/g");
    EXPECT_EQ((*read_settings_object(user.settings_file()))["ram"], 2048);
}

TEST(Settings, UnusableOwnFileFallsBackToLegacyThenDefaults) {
    struct Case {
        const char* name;
        std::string own;    // content of the launcher's file; "(none)" for no file
        std::string legacy; // "(none)" for no file
        int ram;            // in the written file
    };
    const Case cases[] = {
        {"cut off own file", "{\"ram\": 8192, \"width\"", "{\"ram\": 2048}", 2048},
        {"array own file", "[{\"ram\": 8192}]", "{\"ram\": 2048}", 2048},
        {"string own file", "\"text\"", "(none)", 4096},
        {"empty own file", "", "(none)", 4096},
        {"both unusable", "nul", "[1]", 4096},
        {"no files at all", "(none)", "(none)", 4096},
        {"own file not UTF-8", "{\"ram\": 8192, \"p\": \"\xE9\"}", "(none)", 4096},
    };
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        if (c.own != "(none)") {
            fs::create_directories(user.settings_file().parent_path());
            write_text(user.settings_file(), c.own);
        }
        if (c.legacy != "(none)") {
            fs::create_directories(user.legacy_file().parent_path());
            write_text(user.legacy_file(), c.legacy);
        }
        seed_settings("/g");
        auto written = read_settings_object(user.settings_file());
        ASSERT_TRUE(written) << c.name;
        EXPECT_EQ((*written)["ram"], c.ram) << c.name;
        EXPECT_EQ(written->size(), 11u) << c.name;
    }
}

// The name of a kept-aside file without its milliseconds.
std::string aside_stem() {
    const std::string zero = unreadable_aside_name(0);
    return zero.substr(0, zero.size() - 1);
}

// The names in `folder`, sorted, with the milliseconds of a kept-aside file's name as "N".
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().native();
        names.push_back(name.starts_with(aside_stem()) ? aside_stem() + "N" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The kept-aside file in `folder`, or nothing.
fs::path aside_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(aside_stem()))
            return entry.path();
    return {};
}

// The bytes of the kept-aside file in `folder`, or "(none)".
std::string kept_aside(const fs::path& folder) {
    auto aside = aside_in(folder);
    return aside.empty() ? "(none)" : read_text(aside);
}

TEST(Settings, NoPlayerSettingIsLost) {
    // A file the reader takes keeps the player's values; one it cannot take keeps its bytes
    // under a name that says so, and the new file is exactly what a first install writes.
    const std::string player = "{\"player_name\": \"Тимофей\", \"ram\": 8192}";
    const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    const std::string fresh = fresh_settings_file("  \"game_dir\": \"/g/game\",\n");
    struct Case {
        const char* name;
        std::string own;
        bool kept_as_settings; // the player's values are read, no copy is made
    };
    // clang-format off
    const Case cases[] = {
        {"byte-order mark",         "\xEF\xBB\xBF" + player,                                  true},
        {"lone surrogate escape",   "{\"player_name\": \"\\ud800\", \"ram\": 8192}",             false},
        {"nesting past the limit",  "{\"player_name\": \"Тимофей\", \"x\": " + deep + "}",     false},
        {"NUL byte",                player + std::string(1, '\0'),                              false},
        {"larger than a mebibyte",  "{\"player_name\": \"" + std::string(1 << 20, 'p') + "\"}", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        auto folder = user.settings_file().parent_path();
        fs::create_directories(folder);
        write_text(user.settings_file(), c.own);
        ::chmod(user.settings_file().c_str(), 0640);
        seed_settings("/g");
        auto written = read_settings_object(user.settings_file());
        ASSERT_TRUE(written) << c.name;
        if (c.kept_as_settings) {
            EXPECT_EQ((*written)["player_name"], "Тимофей") << c.name;
            EXPECT_EQ((*written)["ram"], 8192) << c.name;
            EXPECT_EQ(names_in(folder), (std::vector<std::string>{"settings.json"})) << c.name;
        } else {
            EXPECT_EQ(read_text(user.settings_file()), fresh) << c.name;
            EXPECT_EQ(kept_aside(folder), c.own) << c.name;
            EXPECT_EQ(names_in(folder),
                      (std::vector<std::string>{"settings.json", aside_stem() + "N"}))
                << c.name;
            EXPECT_EQ(mode_of(aside_in(folder)), 0640u) << c.name;
        }
    }
}

TEST(Settings, WhatHoldsNoSettingsIsNeitherKeptNorReplaced) {
    // A pipe, a device or a folder at the name holds no bytes to keep, and is not ours to
    // replace: seeding leaves it as it is, and returns at once.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string after; // what `ls -l` would call it
    };
    const Case cases[] = {
        {"pipe", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, "pipe"},
        {"link to a pipe",
         [](const fs::path& at) {
             ::mkfifo((at.parent_path() / "fifo").c_str(), 0600);
             fs::create_symlink("fifo", at);
         },
         "link"},
        {"link to zeros", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, "link"},
        {"folder", [](const fs::path& at) { fs::create_directories(at / "x"); }, "folder"},
    };
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        fs::create_directories(user.settings_file().parent_path());
        c.plant(user.settings_file());
        seed_settings("/g");
        auto status = fs::symlink_status(user.settings_file());
        const std::string kind = fs::is_symlink(status)     ? "link"
                                 : fs::is_fifo(status)      ? "pipe"
                                 : fs::is_directory(status) ? "folder"
                                                            : "other";
        EXPECT_EQ(kind, c.after) << c.name;
        EXPECT_EQ(kept_aside(user.settings_file().parent_path()), "(none)") << c.name;
    }
    struct stat info {};
    ASSERT_EQ(::stat("/dev/zero", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(Settings, ALinkedSettingsFileIsReplacedWhereItLivesWithItsMode) {
    auto& user = FakeUser::fresh();
    auto dotfiles = user.home() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(user.settings_file().parent_path());
    write_text(dotfiles / "zarnith.json", "{\"player_name\": \"Тимофей\"}");
    ::chmod((dotfiles / "zarnith.json").c_str(), 0600);
    fs::create_symlink("../../dotfiles/zarnith.json", user.settings_file());
    seed_settings("/g");

    EXPECT_EQ(fs::read_symlink(user.settings_file()), "../../dotfiles/zarnith.json");
    auto written = read_settings_object(dotfiles / "zarnith.json");
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["player_name"], "Тимофей");
    EXPECT_EQ(written->size(), 11u);
    EXPECT_EQ(mode_of(dotfiles / "zarnith.json"), 0600u);
    // Nothing but the two names: no temporary file was left behind.
    std::vector<std::string> names;
    for (const auto& folder : {dotfiles, user.settings_file().parent_path()})
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "zarnith.json"}));
}

TEST(Settings, AFullDiskLosesNoSettings) {
    // The settings folder is a 64 KiB file system, filled up before seeding: the player's
    // settings must stay as they were, not be cut off half-way.
    auto& user = FakeUser::fresh();
    const std::string old_settings = "{\"player_name\": \"Тимофей\", \"ram\": 8192}";
    auto folder = user.settings_file().parent_path();
    fs::create_directories(folder);
    auto outcome = zr::test::in_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            return "skip";
        write_text(user.settings_file(), old_settings);
        std::string filler(1 << 16, 'f');
        std::FILE* fill = std::fopen((folder / "filler").c_str(), "wb");
        while (std::fwrite(filler.data(), 1, filler.size(), fill) == filler.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
        seed_settings("/g");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().native());
        std::sort(names.begin(), names.end());
        std::string text = read_text(user.settings_file());
        for (const auto& name : names)
            text += "\n" + name;
        return text;
    });
    if (outcome.text == "skip")
        GTEST_SKIP() << "mounting a file system is not allowed here";
    EXPECT_EQ(outcome.text, old_settings + "\nfiller\nsettings.json");
}

TEST(Settings, SettingsFolderThatCannotBeCreatedWritesNothing) {
    auto& user = FakeUser::fresh();
    write_text(user.config() / "ZarnithRemake", "a file in the way");
    seed_settings("/g");
    EXPECT_EQ(read_text(user.config() / "ZarnithRemake"), "a file in the way");
}

TEST(Settings, ReaderRules) {
    auto nested = [](int depth) {
        return std::string(depth - 1, '[') + "{}" + std::string(depth - 1, ']');
    };
    auto in_object = [](const std::string& value) { return "{\"k\":" + value + "}"; };
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {"object", "{\"a\":1}", true},
        {"surrounding white space", " \t\r\n{}\n\n ", true},
        {"127 levels", in_object(nested(126)), true},
        {"128 levels", in_object(nested(127)), false},
        {"far too deep", std::string(100000, '['), false},
        {"trailing text", "{} x", false},
        {"two values", "{}{}", false},
        {"NUL byte after the value", std::string("{}\0x", 4), false},
        {"byte-order mark", "\xEF\xBB\xBF{}", true},
        {"byte-order mark, white space", "\xEF\xBB\xBF \n{}\n", true},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
        {"byte-order mark after space", " \xEF\xBB\xBF{}", false},
        {"byte-order mark at the end", "{}\xEF\xBB\xBF", false},
        {"invalid UTF-8 in a string", "{\"a\":\"\xC0\xAF\"}", false},
        {"invalid UTF-8 outside", "{}\xFF", false},
        {"escaped surrogate pair", "{\"a\":\"\\ud83c\\udfae\"}", true},
        {"lone escaped surrogate", "{\"a\":\"\\ud83c\"}", false},
        {"comment", "{/* no */}", false},
        {"trailing comma", "{\"a\":1,}", false},
        {"array", "[]", false},
        {"number", "1", false},
        {"true", "true", false},
        {"null", "null", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_settings_object(c.text).has_value(), c.readable) << c.name;

    auto duplicates = parse_settings_object(R"({"a":1,"b":{"x":1,"x":2},"a":3})");
    ASSERT_TRUE(duplicates);
    EXPECT_EQ(render_settings(*duplicates), "{\n  \"a\": 3,\n  \"b\": {\n    \"x\": 2\n  }\n}");

    TempFolder temp;
    EXPECT_FALSE(read_settings_object(temp / "missing.json"));
    EXPECT_FALSE(read_settings_object(temp.path())); // a folder cannot be read
    write_text(temp / "ok.json", "{\"a\":[]}");
    EXPECT_TRUE(read_settings_object(temp / "ok.json"));
}

TEST(Settings, WriterEscapesOnlyWhatItMust) {
    SettingsJson value = SettingsJson::object();
    value["s"] = std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f Ж \xF0\x9F\x8E\xAE") + '\0';
    value["\n"] = SettingsJson::array({nullptr, true, false, -1, SettingsJson::object()});
    // Byte order puts the Cyrillic key after every ASCII key, and "Z" before "a".
    value["я"] = 1;
    value["a"] = 1;
    value["Z"] = 1;
    EXPECT_EQ(render_settings(value), "{\n"
                                      "  \"\\n\": [\n"
                                      "    null,\n"
                                      "    true,\n"
                                      "    false,\n"
                                      "    -1,\n"
                                      "    {}\n"
                                      "  ],\n"
                                      "  \"Z\": 1,\n"
                                      "  \"a\": 1,\n"
                                      "  \"s\": \"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f Ж "
                                      "\xF0\x9F\x8E\xAE\\u0000\",\n"
                                      "  \"я\": 1\n"
                                      "}");
    EXPECT_EQ(render_settings(SettingsJson::object()), "{}");
    EXPECT_EQ(render_settings(SettingsJson::array()), "[]");
}

} // namespace

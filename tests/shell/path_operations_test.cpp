#include "../support/temp_folder.h"
#include "shell/path_operations.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace zr::shell {
namespace {

using bridge::Answer;
using bridge::Json;

std::optional<std::string> folders(std::string_view name) {
    if (name == "home")
        return "/home/player";
    if (name == "data")
        return "/home/player/.local/share";
    return std::nullopt;
}

TEST(PathOperations, AnswerAsTextOperationsOnPaths) {
    const auto cwd = std::filesystem::current_path().generic_string();
    struct Case {
        std::string_view operation;
        Json args;
        std::optional<Json> ok; // nullopt: a failure naming the operation
    };
    const Case cases[] = {
        {"basename", {{"path", "/a/b/file.tar.gz"}}, "file.tar.gz"},
        {"basename", {{"path", "/a/b/file.tar.gz"}, {"ext", ".gz"}}, "file.tar"},
        {"basename", {{"path", "/a/b/"}}, "b"},
        {"basename", {{"path", "/"}}, std::nullopt},
        {"dirname", {{"path", "/a/b/c"}}, "/a/b"},
        {"dirname", {{"path", "/a/b/c/"}}, "/a/b"},
        {"dirname", {{"path", "c"}}, std::nullopt},
        {"extname", {{"path", "x/file.tar.gz"}}, "gz"},
        {"extname", {{"path", "x/file"}}, std::nullopt},
        {"is_absolute", {{"path", "/x"}}, true},
        {"is_absolute", {{"path", "x/y"}}, false},
        {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
        {"normalize", {{"path", ""}}, "."},
        {"join", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
        {"join", {{"paths", {"a", "/abs"}}}, "/abs"},
        {"join", {{"paths", "a"}}, std::nullopt},
        {"resolve", {{"paths", {"x", "y"}}}, cwd + "/x/y"},
        {"resolve", {{"paths", {"/r", "y"}}}, "/r/y"},
        {"resolve_directory", {{"directory", "home"}}, "/home/player"},
        {"resolve_directory", {{"directory", "home"}, {"path", "z/.."}}, "/home/player"},
        {"resolve_directory", {{"directory", "app_data"}}, "/home/player/.local/share/id.example"},
        {"resolve_directory", {{"directory", "video"}}, std::nullopt},
        {"basename", {{"path", 7}}, std::nullopt},
        {"unknown", {{"path", "/x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = path_operation(c.operation, c.args, folders, "id.example");
        SCOPED_TRACE(std::string(c.operation) + " " + c.args.dump());
        if (c.ok) {
            EXPECT_EQ(answer.kind, Answer::Kind::Success) << answer.value;
            EXPECT_EQ(answer.value, *c.ok);
        } else {
            EXPECT_EQ(answer.kind, Answer::Kind::Failure) << answer.value;
            EXPECT_EQ(
                answer.value.get<std::string>().rfind("path." + std::string(c.operation) + ": ", 0),
                0U)
                << answer.value;
        }
    }
    // Raw bytes are not a path, nor are arguments the envelope refused for their depth.
    auto raw = path_operation("basename", bridge::RawBytes{{1, 2}}, folders, "id.example");
    EXPECT_EQ(raw.kind, Answer::Kind::Failure);
    for (const char* operation : {"basename", "join", "resolve_directory"}) {
        auto deep = path_operation(operation, bridge::NestedTooDeep{}, folders, "id.example");
        EXPECT_EQ(deep.kind, Answer::Kind::Failure);
        EXPECT_EQ(deep.value, "path." + std::string(operation) +
                                  ": the arguments are nested deeper than 64 levels");
    }
}

TEST(PathOperations, KnownFolderNamesAreThePlatformsFolders) {
    // A relative XDG value is ignored here as in the rest of the installer; GLib reads the home
    // and temporary folders once per process, so the lookups run in a child.
    test::TempFolder temp;
    const auto home = (temp / "home").native();
    std::filesystem::create_directories(temp / "home/cfg");
    test::write_text(temp / "home/cfg/user-dirs.dirs",
                     "XDG_DESKTOP_DIR=\"$HOME/Стол\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    const std::pair<const char*, std::string> cases[] = {
        {"home", home},
        {"data", home + "/.local/share"},
        {"config", home + "/cfg"},
        {"cache", "/abs/cache"},
        {"temp", "/var/tmp"},
        {"desktop", home + "/Стол"},
        {"download", home + "/dl"},
        {"document", "(nothing)"},
        {"picture", "(nothing)"},
        {"video", "(nothing)"},
        {"audio", "(nothing)"},
        {"app_data", "(nothing)"},
        {"", "(nothing)"},
    };
    auto outcome = test::in_child([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", "relative/data", 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", "/abs/cache", 1);
        ::setenv("TMPDIR", "/var/tmp", 1);
        std::string out;
        for (const auto& [name, expected] : cases)
            out += system_known_folder(name).value_or("(nothing)") + "\n";
        auto own = path_operation("resolve_directory", Json{{"directory", "app_data"}},
                                  system_known_folder, "id.example");
        return out + own.value.get<std::string>();
    });
    std::string expected;
    for (const auto& [name, folder] : cases)
        expected += folder + "\n";
    EXPECT_EQ(outcome.text, expected + home + "/.local/share/id.example");
}

} // namespace
} // namespace zr::shell

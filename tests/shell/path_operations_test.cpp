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
    // Raw bytes are not a path.
    auto raw = path_operation("basename", bridge::RawBytes{{1, 2}}, folders, "id.example");
    EXPECT_EQ(raw.kind, Answer::Kind::Failure);
}

} // namespace
} // namespace zr::shell

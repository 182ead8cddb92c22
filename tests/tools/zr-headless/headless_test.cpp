// zr-headless's protocol on every system: its version, the bridge's refusals, deeply nested
// input and its lines. How it is run, and the cases of one system, are in
// headless_posix_test.cpp and headless_win32_test.cpp.

#include "headless_test.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace {

using zr::test::HeadlessBatch;
using zr::test::with_closed_mirrors;
using Json = nlohmann::ordered_json;

// The output's lines, each of which must end in a bare line feed.
std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        const auto end = output.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "the last line has no line feed: " << output;
        if (end == std::string::npos)
            break;
        lines.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The version it prints is the project's, with a bare line feed, whatever else is asked.
TEST(Headless, PrintsTheProjectVersion) {
    const std::vector<std::string> cases[] = {
        {"--version"},
        {"--mirror", "http://127.0.0.1:9/dl", "--version"},
        with_closed_mirrors({"--version"}),
    };
    for (const auto& arguments : cases) {
        HeadlessBatch headless;
        const auto run = headless.run(arguments, "");
        EXPECT_EQ(run.exit_code, 0) << arguments.size();
        EXPECT_EQ(run.output, "zr-headless " ZR_TEST_PROJECT_VERSION "\n") << arguments.size();
    }
}

TEST(Headless, AnswersBridgeErrorsWithoutRunningTheCommand) {
    HeadlessBatch headless;
    const auto run = headless.run(
        with_closed_mirrors(),
        R"({"id":1,"cmd":"get_version","args":{}})"
        "\n"
        R"({"id":2,"cmd":"start_install","args":{"installpath":"/tmp/x"}})"
        "\n"
        R"({"id":3,"cmd":"launch_app","raw":"AQID"})"
        "\n"
        R"({"id":4,"cmd":"pick_folder","args":{"current":5}})"
        "\n"
        R"({"id":5,"cmd":"pick_folder","args":{"current":"  /not/there  ","extra":true}})"
        "\n"
        R"({"id":6,"cmd":"get_default_path","args":{"ignored":1}})"
        "\n"
        // Refused before any command: each still answers under the id it came with.
        R"({"id":7,"cmd":"launch_app","raw":"A"})"
        "\n"
        R"({"id":8,"name":"get_default_path"})"
        "\n"
        R"({"id":9,"cmd":"launch_app"})"
        "\n");
    EXPECT_EQ(run.exit_code, 0);

    std::map<int, Json> answers;
    for (const auto& line : lines_of(run.output)) {
        auto value = Json::parse(line);
        ASSERT_FALSE(value.contains("event")) << "no command body ran: " << line;
        answers[value["id"].get<int>()] = value;
    }
    EXPECT_EQ(answers[1]["err"], "command get_version not found");
    EXPECT_EQ(answers[2]["err"], "invalid argument installPath of command start_install: the "
                                 "command start_install is missing the required key installPath");
    EXPECT_EQ(answers[3]["err"], "invalid argument installPath of command launch_app: the command "
                                 "launch_app received raw bytes, but its key installPath needs "
                                 "JSON arguments");
    EXPECT_EQ(answers[4]["err"],
              "invalid argument current of command pick_folder: "
              "[json.exception.type_error.302] type must be string, but is number");
    EXPECT_EQ(answers[5]["ok"], "  /not/there  ");
    EXPECT_EQ(answers[6]["ok"], headless.default_install());
    EXPECT_EQ(answers[7]["err"], "zr-headless: \"raw\" is not canonical Base64");
    EXPECT_EQ(answers[8]["err"], "zr-headless: a call is a JSON object with a string \"cmd\"");
    EXPECT_EQ(answers[9]["err"], "invalid argument installPath of command launch_app: the command "
                                 "launch_app is missing the required key installPath");
    EXPECT_EQ(answers.size(), 9U);
}

TEST(Headless, DeeplyNestedInputIsAnsweredWithoutOverflowingTheStack) {
    HeadlessBatch headless;
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    struct Case {
        std::string line;
        const char* key; // "ok" or "err"
        std::string answer;
    };
    const std::string too_deep = " are nested deeper than 64 levels";
    const Case cases[] = {
        {R"({"id":1,"cmd":"start_install","args":{"installPath":"/x","notes":)" + deep + "}}",
         "err",
         "invalid argument installPath of command start_install: the arguments of the command "
         "start_install" +
             too_deep},
        {R"({"id":2,"cmd":"launch_app","args":)" + deep + "}", "err",
         "invalid argument installPath of command launch_app: the arguments of the command "
         "launch_app" +
             too_deep},
        {R"({"id":3,"cmd":"pick_folder","args":{"current":)" + deep + "}}", "err",
         "invalid argument current of command pick_folder: the arguments of the command "
         "pick_folder" +
             too_deep},
        // A command without arguments ignores them, however deep.
        {R"({"id":4,"cmd":"get_default_path","args":)" + deep + "}", "ok",
         headless.default_install()},
    };
    std::string input;
    for (const Case& c : cases)
        input += c.line + "\n";
    input += deep + "\n"; // no call at all
    const auto run = headless.run(with_closed_mirrors(), input);
    EXPECT_EQ(run.exit_code, 0);

    std::map<int, Json> answers;
    Json last;
    for (const auto& line : lines_of(run.output)) {
        last = Json::parse(line);
        ASSERT_FALSE(last.contains("event")) << "no command body ran: " << line;
        if (last["id"].is_number())
            answers[last["id"].get<int>()] = last;
    }
    for (int id = 1; id <= 4; ++id) {
        const Case& c = cases[id - 1];
        EXPECT_EQ(answers[id][c.key], c.answer) << id;
    }
    EXPECT_EQ(last, (Json{{"id", nullptr},
                          {"err", "zr-headless: a call is a JSON object with a string \"cmd\""}}));
}

TEST(Headless, AnswersLineForLineWithBareLineFeeds) {
    HeadlessBatch headless;
    // A line may end in CR LF. A Ctrl-Z byte ends a text-mode input on Windows; here it is one
    // more line that is not JSON, and the calls after it still run. Output lines end in a bare
    // line feed.
    const auto run = headless.run(with_closed_mirrors(),
                                  "{\"id\": 1, \"cmd\": \"get_default_path\"}\r\n"
                                  "{\"id\": 2, \"cmd\": \"pick_folder\", \"args\": {\"current\": "
                                  "\" C:\\\\Игры \"}}\n"
                                  "\x1A\n"
                                  "{\"id\": 3, \"cmd\": \"no_such_command\"}\n");
    EXPECT_EQ(run.exit_code, 0);
    const auto lines = lines_of(run.output);
    ASSERT_EQ(lines.size(), 4u) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos);
    // pick_folder runs as a task, so answers come in the order the calls finish.
    std::map<std::string, Json> answers;
    for (const auto& line : lines) {
        auto value = Json::parse(line);
        answers[value["id"].dump()] = value;
    }
    EXPECT_EQ(answers["1"], Json({{"id", 1}, {"ok", headless.default_install()}}));
    EXPECT_EQ(answers["2"], Json({{"id", 2}, {"ok", " C:\\Игры "}}));
    EXPECT_TRUE(answers["null"].value("err", "").starts_with("zr-headless: the line is not JSON"))
        << run.output;
    EXPECT_EQ(answers["3"], Json({{"id", 3}, {"err", "command no_such_command not found"}}));
}

} // namespace

// Drives zr-headless, the installer's command table without a window, against real loopback
// mirrors and real folders, and checks events, answers and what lands on disk.

#include "../support/headless.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace zr::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A launcher that records where and how it was started.
const std::string recording_launcher = "#!/bin/sh\n{ pwd; echo \"$#\"; } > started.txt\n";

// Short time-outs: the mirrors these tests use answer at once or refuse.
const Headless::Options quick{.connect_timeout = std::chrono::milliseconds(2000),
                              .read_timeout = std::chrono::milliseconds(5000)};

std::string closed_port_mirror() {
    // Nothing listens on port 9 (discard) of the loopback interface on these machines.
    return "http://127.0.0.1:9/dl";
}

TEST(Headless, InstallsFromMirrorTwoWhenMirrorOneRefuses) {
    FakeUser user;
    TempFolder served;
    publish_launcher(served.path(), recording_launcher, "1.4.2");
    Mirror mirror(served.path());
    // Surrounding spaces are part of the folder name: the path is used exactly as sent.
    const auto install_path = user.games() / " Zarnith ";

    Headless headless(user, {closed_port_mirror(), mirror.base(), closed_port_mirror()}, quick);
    headless.call(1, "start_install", {{"installPath", install_path.string()}});
    auto lines = headless.lines_until_answer(1);

    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(),
              R"({"event":"install-progress","payload":{"phase":"connecting","percent":0.0}})");
    EXPECT_EQ(lines[lines.size() - 3],
              R"({"event":"install-progress","payload":{"phase":"installing","percent":100.0}})");
    EXPECT_EQ(lines[lines.size() - 2],
              R"({"event":"install-progress","payload":{"phase":"done","percent":100.0}})");
    EXPECT_EQ(lines.back(), R"({"id":1,"ok":null})");
    EXPECT_EQ(lines[lines.size() - 4],
              R"({"event":"install-progress","payload":{"phase":"downloading","percent":100.0}})");
    for (std::size_t i = 1; i + 3 < lines.size(); ++i)
        EXPECT_EQ(Json::parse(lines[i])["payload"]["phase"], "downloading") << lines[i];

    EXPECT_EQ(read_text(install_path / "ZarnithRemake.exe"),
              read_text(served.path() / "dl" / "ZarnithRemake.exe"));
    EXPECT_FALSE(fs::exists(install_path / "ZarnithRemake.exe.part"));
    auto settings = Json::parse(read_text(user.settings_file()));
    EXPECT_EQ(settings["game_dir"], (install_path / "game").string());
    EXPECT_TRUE(fs::exists(user.shortcut()));

    // The launcher starts from the install folder, without arguments, and zr-headless ends.
    headless.call(2, "launch_app", {{"installPath", install_path.string()}});
    EXPECT_EQ(headless.process().wait(), 0);
    const auto record = install_path / "started.txt";
    for (int i = 0; i < 200 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(read_text(record), install_path.string() + "\n0\n");
}

TEST(Headless, AllMirrorsFailingSendOneReportAndTheLastMirrorsText) {
    FakeUser user;
    TempFolder served; // an empty mirror: every file is 404
    Mirror mirror(served.path());
    Headless headless(user, {closed_port_mirror(), closed_port_mirror(), mirror.base()}, quick);
    headless.call(7, "start_install", {{"installPath", (user.games() / "x").string()}});
    auto lines = headless.lines_until_answer(7);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              R"({"event":"install-progress","payload":{"phase":"connecting","percent":0.0}})");
    EXPECT_EQ(
        Json::parse(lines[1]),
        Json::parse(R"({"id":7,"err":"не удалось получить данные о версии: HTTP 404 Not Found"})"));
    EXPECT_FALSE(fs::exists(user.games() / "x"));
}

TEST(Headless, AFailingInstallEndsAfterTheInstallingReportWithTheRoutinesText) {
    FakeUser user;
    TempFolder served;
    publish_launcher(served.path(), recording_launcher, "1.0");
    Mirror mirror(served.path());
    const auto not_a_folder = user.games() / "file";
    write_text(not_a_folder, "x");

    Headless headless(user, {mirror.base(), mirror.base(), mirror.base()}, quick);
    headless.call(3, "start_install", {{"installPath", not_a_folder.string()}});
    auto lines = headless.lines_until_answer(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2],
              R"({"event":"install-progress","payload":{"phase":"installing","percent":100.0}})");
    auto answer = Json::parse(lines.back());
    ASSERT_TRUE(answer.contains("err")) << lines.back();
    EXPECT_EQ(answer["err"], "не удалось создать папку: File exists (os error 17)");
}

TEST(Headless, AnswersBridgeErrorsWithoutRunningTheCommand) {
    FakeUser user;
    Headless headless(user, {closed_port_mirror(), closed_port_mirror(), closed_port_mirror()},
                      quick);
    headless.call(1, "get_version", Json::object());
    headless.call(2, "start_install", {{"installpath", "/tmp/x"}});
    headless.send(R"({"id":3,"cmd":"launch_app","raw":"AQID"})");
    headless.call(4, "pick_folder", {{"current", 5}});
    headless.call(5, "pick_folder", {{"current", "  /not/there  "}, {"extra", true}});
    headless.call(6, "get_default_path", {{"ignored", 1}});
    // Refused before any command: each still answers under the id it came with.
    headless.send(R"({"id":7,"cmd":"launch_app","raw":"A"})");
    headless.send(R"({"id":8,"name":"get_default_path"})");
    headless.send(R"({"id":9,"cmd":"launch_app"})");
    headless.process().close_input();

    std::map<int, Json> answers;
    while (auto line = headless.process().read_line()) {
        auto value = Json::parse(*line);
        ASSERT_FALSE(value.contains("event")) << "no command body ran: " << *line;
        answers[value["id"].get<int>()] = value;
    }
    EXPECT_EQ(headless.process().wait(), 0);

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
    EXPECT_EQ(answers[6]["ok"], user.default_install().string());
    EXPECT_EQ(answers[7]["err"], "zr-headless: \"raw\" is not canonical Base64");
    EXPECT_EQ(answers[8]["err"], "zr-headless: a call is a JSON object with a string \"cmd\"");
    EXPECT_EQ(answers[9]["err"], "invalid argument installPath of command launch_app: the command "
                                 "launch_app is missing the required key installPath");
    EXPECT_EQ(answers.size(), 9U);
}

TEST(Headless, DeeplyNestedInputIsAnsweredWithoutOverflowingTheStack) {
    FakeUser user;
    Headless headless(user, {closed_port_mirror(), closed_port_mirror(), closed_port_mirror()},
                      quick);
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
         user.default_install().string()},
    };
    for (const Case& c : cases)
        headless.send(c.line);
    headless.send(deep); // no call at all
    headless.process().close_input();

    std::map<int, Json> answers;
    Json last;
    while (auto line = headless.process().read_line()) {
        last = Json::parse(*line);
        ASSERT_FALSE(last.contains("event")) << "no command body ran: " << *line;
        if (last["id"].is_number())
            answers[last["id"].get<int>()] = last;
    }
    EXPECT_EQ(headless.process().wait(), 0);
    for (int id = 1; id <= 4; ++id) {
        const Case& c = cases[id - 1];
        EXPECT_EQ(answers[id][c.key], c.answer) << id;
    }
    EXPECT_EQ(last, (Json{{"id", nullptr},
                          {"err", "zr-headless: a call is a JSON object with a string \"cmd\""}}));
}

} // namespace
} // namespace zr::test

// Drives zr-headless, the installer's command table without a window, against real loopback
// mirrors and real folders, and checks events, answers and what lands on disk.

#include "../support/subprocess.h"
#include "../support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace zr::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char* const demo_public_key = "05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=";

// A launcher that records where and how it was started, signed with the demo key and
// published in `mirror_root` as a mirror serves it.
void publish_launcher(const fs::path& mirror_root, const std::string& version) {
    const auto launcher = mirror_root / "dl" / "ZarnithRemake.exe";
    write_text(launcher, "#!/bin/sh\n{ pwd; echo \"$#\"; } > started.txt\n");
    fs::permissions(launcher, fs::perms::owner_all, fs::perm_options::add);
    Subprocess sign(bin_dir() / "zr-release",
                    {"sign", "--key", (source_dir() / "keys/demo-release.key.pem").string(),
                     "--version", version, launcher.string()});
    std::string manifest;
    while (auto line = sign.read_line())
        manifest += *line + "\n";
    ASSERT_EQ(sign.wait(), 0);
    write_text(mirror_root / "dl" / "zarnith-launcher.json", manifest);
}

// One user's world: home, data and config folders and a desktop, all in a temporary folder.
struct User {
    TempFolder root;
    fs::path home = root.path() / "home";
    fs::path desktop = home / "Desktop";
    fs::path config = home / ".config";
    fs::path data = home / ".local/share";

    User() {
        fs::create_directories(desktop);
        write_text(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        fs::create_directories(data);
    }
    std::vector<std::string> environment() const {
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string(),
                "XDG_DATA_HOME=" + data.string()};
    }
};

class Headless {
public:
    Headless(const User& user, const std::array<std::string, 3>& mirrors)
        : m_process(bin_dir() / "zr-headless",
                    {"--mirror", mirrors[0], "--mirror", mirrors[1], "--mirror", mirrors[2],
                     "--public-key", demo_public_key, "--connect-timeout-ms", "2000",
                     "--read-timeout-ms", "5000"},
                    {user.environment(), {}}) {}

    void call(int id, const std::string& command, const Json& args) {
        m_process.write(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n");
    }
    void send(const std::string& line) { m_process.write(line + "\n"); }

    // Every line up to and including the answer to `id`.
    std::vector<std::string> lines_until_answer(int id) {
        std::vector<std::string> lines;
        while (auto line = m_process.read_line()) {
            lines.push_back(*line);
            auto value = Json::parse(*line);
            if (value.contains("id") && value["id"] == id)
                return lines;
        }
        ADD_FAILURE() << "no answer to call " << id;
        return lines;
    }
    Subprocess& process() { return m_process; }

private:
    Subprocess m_process;
};

std::string closed_port_mirror() {
    // Nothing listens on port 9 (discard) of the loopback interface on these machines.
    return "http://127.0.0.1:9/dl";
}

TEST(Headless, InstallsFromMirrorTwoWhenMirrorOneRefuses) {
    User user;
    TempFolder served;
    publish_launcher(served.path(), "1.4.2");
    Mirror mirror(served.path());
    // Surrounding spaces are part of the folder name: the path is used exactly as sent.
    const auto install_path = user.root.path() / "Games" / " Zarnith ";

    Headless headless(user, {closed_port_mirror(), mirror.base(), closed_port_mirror()});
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
    auto settings = Json::parse(read_text(user.config / "ZarnithRemake" / "settings.json"));
    EXPECT_EQ(settings["game_dir"], (install_path / "game").string());
    EXPECT_TRUE(fs::exists(user.desktop / "ZarnithRemake.desktop"));

    // The launcher starts from the install folder, without arguments, and zr-headless ends.
    headless.call(2, "launch_app", {{"installPath", install_path.string()}});
    EXPECT_EQ(headless.process().wait(), 0);
    const auto record = install_path / "started.txt";
    for (int i = 0; i < 200 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(read_text(record), install_path.string() + "\n0\n");
}

TEST(Headless, AllMirrorsFailingSendOneReportAndTheLastMirrorsText) {
    User user;
    TempFolder served; // an empty mirror: every file is 404
    Mirror mirror(served.path());
    Headless headless(user, {closed_port_mirror(), closed_port_mirror(), mirror.base()});
    headless.call(7, "start_install", {{"installPath", (user.root.path() / "x").string()}});
    auto lines = headless.lines_until_answer(7);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              R"({"event":"install-progress","payload":{"phase":"connecting","percent":0.0}})");
    EXPECT_EQ(
        Json::parse(lines[1]),
        Json::parse(R"({"id":7,"err":"не удалось получить данные о версии: HTTP 404 Not Found"})"));
    EXPECT_FALSE(fs::exists(user.root.path() / "x"));
}

TEST(Headless, AFailingInstallEndsAfterTheInstallingReportWithTheRoutinesText) {
    User user;
    TempFolder served;
    publish_launcher(served.path(), "1.0");
    Mirror mirror(served.path());
    const auto not_a_folder = user.root.path() / "file";
    write_text(not_a_folder, "x");

    Headless headless(user, {mirror.base(), mirror.base(), mirror.base()});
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
    User user;
    Headless headless(user, {closed_port_mirror(), closed_port_mirror(), closed_port_mirror()});
    headless.call(1, "get_version", Json::object());
    headless.call(2, "start_install", {{"installpath", "/tmp/x"}});
    headless.send(R"({"id":3,"cmd":"launch_app","raw":"AQID"})");
    headless.call(4, "pick_folder", {{"current", 5}});
    headless.call(5, "pick_folder", {{"current", "  /not/there  "}, {"extra", true}});
    headless.call(6, "get_default_path", {{"ignored", 1}});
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
    EXPECT_EQ(answers[6]["ok"], (user.data / "ZarnithRemake").string());
}

TEST(Headless, DeeplyNestedInputIsAnsweredWithoutOverflowingTheStack) {
    User user;
    Headless headless(user, {closed_port_mirror(), closed_port_mirror(), closed_port_mirror()});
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
         (user.data / "ZarnithRemake").string()},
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

// Drives zr-headless, the installer's command table without a window, against real loopback
// mirrors and real folders for a fake user, and checks events, answers and what lands on disk.
// The protocol's contract, which holds on Windows too, is in headless_test.cpp.

#include "../../support/desktop_entry_check.h"
#include "../../support/headless.h"
#include "headless_test.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace zr::test {

// zr-headless for a fake user, its input and output files in a folder of the run's own.
struct HeadlessBatch::Os {
    FakeUser user;
    TempFolder folder;
};

HeadlessBatch::HeadlessBatch() : m_os(std::make_unique<Os>()) {}

HeadlessBatch::~HeadlessBatch() = default;

HeadlessOutput HeadlessBatch::run(const std::vector<std::string>& arguments,
                                  const std::string& input) {
    const auto& folder = m_os->folder.path();
    write_text(folder / "input", input);
    // The shell hands the files over as standard input and output, and then becomes
    // zr-headless.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" < input > output",
                                      (bin_dir() / "zr-headless").string()};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    Subprocess process("/bin/sh", shell, {m_os->user.environment(), folder});
    process.close_input();
    const int exit_code = process.wait();
    return {exit_code, read_text(folder / "output")};
}

std::string HeadlessBatch::default_install() const {
    return m_os->user.default_install().string();
}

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

// zr-release names the project's version too (zr-headless's: headless_test.cpp).
TEST(Headless, ZrReleasePrintsTheProjectVersion) {
    Subprocess process(bin_dir() / "zr-release", {"--version"});
    process.close_input();
    EXPECT_EQ(process.read_line(), "zr-release " ZR_TEST_PROJECT_VERSION);
    EXPECT_EQ(process.read_line(), std::nullopt);
    EXPECT_EQ(process.wait(), 0);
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
    EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "");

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

// What an install folder holds, by name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string k_busy_end = "» уже идёт установка: дождитесь её окончания";

// The launcher's head is held until the test writes the file "go" into the mirror's folder, so
// that an install still runs, whatever the machine's load, when a second one arrives for its
// folder; the second is refused before it fetches anything.
const std::vector<std::string> held_launcher = {"--fault", "/dl/ZarnithRemake.exe=hold:go"};

void let_go(const TempFolder& served) {
    write_text(served.path() / "go", "");
}

// The held head waits for the test's own steps, which a loaded machine may make slow.
const Headless::Options held{.connect_timeout = std::chrono::milliseconds(2000),
                             .read_timeout = std::chrono::milliseconds(60'000)};

TEST(Headless, TwoInstallsIntoOneFolderLeaveOneLauncherAndOneRefusal) {
    FakeUser user;
    TempFolder served;
    publish_launcher(served.path(), recording_launcher, "1.0");
    Mirror mirror(served.path(), held_launcher);
    const auto folder = user.games() / "Zarnith";

    Headless headless(user, mirror.base(), held);
    // The same folder twice, in two spellings, back to back; then once more after both.
    headless.call(1, "start_install", {{"installPath", folder.string()}});
    headless.call(2, "start_install", {{"installPath", folder.string() + "/"}});
    std::map<int, Headless::Json> answers;
    std::vector<Headless::Json> in_order;
    while (answers.size() < 2) {
        auto line = headless.next();
        ASSERT_FALSE(line.is_null());
        if (!line.contains("id"))
            continue;
        answers[line["id"].get<int>()] = line;
        in_order.push_back(line);
        // The refusal came while the other install was held: now that one may end.
        if (in_order.size() == 1)
            let_go(served);
    }
    // The refusal comes first: it is answered at once.
    EXPECT_TRUE(in_order[0].contains("err")) << in_order[0];
    const bool first_won = answers[1].contains("ok");
    const auto& won = answers[first_won ? 1 : 2];
    const auto& refused = answers[first_won ? 2 : 1];
    EXPECT_EQ(won["ok"], nullptr) << won;
    ASSERT_TRUE(refused.contains("err")) << refused;
    EXPECT_EQ(refused["err"], "в папку «" + folder.string() + (first_won ? "/" : "") + k_busy_end);
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), recording_launcher);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"ZarnithRemake.exe"});

    // The folder is free again once the install has ended.
    headless.call(3, "start_install", {{"installPath", folder.string()}});
    EXPECT_EQ(headless.answer_to(3), Headless::Json::parse(R"({"id":3,"ok":null})"));
    EXPECT_EQ(names_in(folder).size(), 2u); // the launcher and the one moved aside
}

TEST(Headless, AnInstallIntoAFolderWhereAnotherInstallerRunsIsRefusedAtOnce) {
    FakeUser user;
    TempFolder served;
    publish_launcher(served.path(), recording_launcher, "1.0");
    Mirror mirror(served.path(), held_launcher);
    const auto folder = user.games() / "Zarnith";

    Headless first(user, mirror.base(), held);
    Headless second(user, mirror.base(), held);
    first.call(1, "start_install", {{"installPath", folder.string()}});
    // The first has claimed the folder once it reports "connecting"; its download is held
    // until the second has been answered.
    EXPECT_EQ(first.next()["payload"]["phase"], "connecting");
    second.call(1, "start_install", {{"installPath", folder.string()}});
    // Answered without a single report, before the first install has ended.
    EXPECT_EQ(second.next(),
              (Headless::Json{{"id", 1}, {"err", "в папку «" + folder.string() + k_busy_end}}));
    let_go(served);
    EXPECT_EQ(first.answer_to(1), Headless::Json::parse(R"({"id":1,"ok":null})"));
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), recording_launcher);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"ZarnithRemake.exe"});
}

} // namespace
} // namespace zr::test

// zr-headless.exe under Wine: its resources, installs into the Wine prefix, and launch_app
// starting a real Windows launcher (the recording test program) and ending with 0. Each run
// reads its whole input from a file and writes its output to one, so a run's lines can be
// compared byte for byte. The protocol's contract, which holds on Linux too, is in
// headless_test.cpp.

#include "../../support/fresh_settings.h"
#include "../../support/program_resources_win32.h"
#include "../../support/run_program_win32.h"
#include "../../support/subprocess.h"
#include "../../support/temp_folder.h"
#include "headless_test.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <map>
#include <nlohmann/json.hpp>
#include <shlobj.h>
#include <string>
#include <thread>
#include <vector>

namespace zr::test {

// zr-headless.exe for the Wine prefix's user, its input and output files in a folder of the
// run's own.
struct HeadlessBatch::Os {
    TempFolder folder;
};

HeadlessBatch::HeadlessBatch() : m_os(std::make_unique<Os>()) {}

HeadlessBatch::~HeadlessBatch() = default;

HeadlessOutput HeadlessBatch::run(const std::vector<std::string>& arguments,
                                  const std::string& input) {
    std::wstring line;
    for (const auto& argument : arguments)
        line += L" " + std::wstring(argument.begin(), argument.end()); // ASCII, no spaces
    const auto run = run_program(std::filesystem::path(ZR_TEST_BIN_DIR) / "zr-headless.exe", line,
                                 input, m_os->folder.path());
    return {static_cast<int>(run.exit_code), run.output};
}

std::string HeadlessBatch::default_install() const {
    wchar_t* local = nullptr;
    const bool found = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local));
    const std::string folder = found ? utf8(local) + "\\ZarnithRemake" : std::string();
    CoTaskMemFree(local);
    return folder;
}

} // namespace zr::test

namespace {

using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::utf8;
using zr::test::wait_for_file;
using zr::test::write_text;
namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path headless() {
    return fs::path(ZR_TEST_BIN_DIR) / "zr-headless.exe";
}

using Run = zr::test::ProgramRun;

// How a run of zr-headless.exe is set up.
struct HeadlessRun {
    fs::path program = headless();
    std::string mirror = "http://127.0.0.1:9/dl"; // all three; by default never reached
    std::vector<std::wstring> extra;              // further options
};

// Runs zr-headless.exe with `input` as its whole standard input, in `folder`, and answers its
// exit code and standard output.
Run run_headless(const fs::path& folder, const std::string& input, const HeadlessRun& setup = {}) {
    std::wstring arguments;
    const std::wstring mirror(setup.mirror.begin(), setup.mirror.end()); // ASCII
    for (int i = 0; i < 3; ++i)
        arguments += L" --mirror " + mirror;
    arguments += L" --public-key 05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=";
    for (const auto& option : setup.extra)
        arguments += L" " + option;
    return zr::test::run_program(setup.program, arguments, input, folder);
}

TEST(HeadlessWindows, CarriesItsManifestAndVersion) {
    const std::string manifest = zr::test::manifest_of(headless());
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos);

    const auto info = zr::test::version_info(headless());
    ASSERT_FALSE(info.empty());
    const struct {
        const wchar_t* field;
        const char* value;
    } fields[] = {
        {L"ProductVersion", ZR_TEST_PROJECT_VERSION},
        {L"FileVersion", ZR_TEST_PROJECT_VERSION},
        {L"OriginalFilename", "zr-headless.exe"},
        {L"ProductName", "Zarnith Remake"},
    };
    for (const auto& f : fields) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + f.field;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
            << utf8(f.field);
        EXPECT_EQ(utf8(std::wstring(value, length > 0 ? length - 1 : 0)), f.value) << utf8(f.field);
    }
}

TEST(HeadlessWindows, LaunchAppStartsTheLauncherInTheInstallFolderAndEndsWithZero) {
    TempFolder temp;
    const auto folder = temp / "Игры Zarnith";
    fs::create_directories(folder);
    fs::copy_file(ZR_TEST_RECORDER, folder / "ZarnithRemake.exe");
    SetEnvironmentVariableW(L"ZR_RECORD", (temp / "record").c_str());
    auto run = run_headless(
        temp.path(),
        Json{{"id", 1}, {"cmd", "launch_app"}, {"args", {{"installPath", utf8(folder.native())}}}}
                .dump() +
            "\n{\"id\": 2, \"cmd\": \"get_default_path\"}\n");
    SetEnvironmentVariableW(L"ZR_RECORD", nullptr);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.output, ""); // ended at once: no answer, and the next call never ran
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"), utf8(fs::canonical(folder).make_preferred()) + "\n0\n");
}

TEST(HeadlessWindows, LaunchAppWithNothingInstalledAnswersTheSystemReason) {
    TempFolder temp;
    auto run = run_headless(
        temp.path(),
        Json{{"id", 1}, {"cmd", "launch_app"}, {"args", {{"installPath", utf8(temp.path())}}}}
                .dump() +
            "\n");
    EXPECT_EQ(run.exit_code, 0u);
    auto answer = Json::parse(run.output);
    const std::string text = answer.value("err", "");
    EXPECT_TRUE(text.starts_with("не удалось запустить лаунчер: ")) << run.output;
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << run.output;
}

// Launching names the folder as the install does: a path the install refuses starts nothing,
// even with a launcher in the folder Windows would take the path for.
TEST(HeadlessWindows, LaunchAppRefusesAPathTheInstallRefuses) {
    TempFolder temp;
    const auto folder = temp / "Zarnith";
    fs::create_directories(folder);
    fs::copy_file(ZR_TEST_RECORDER, folder / "ZarnithRemake.exe");
    const std::string install_path = utf8(folder.native()) + ".";
    auto run = run_headless(
        temp.path(),
        Json{{"id", 1}, {"cmd", "launch_app"}, {"args", {{"installPath", install_path}}}}.dump() +
            "\n");
    // An answer at all means no launch: a successful one ends the process without one.
    EXPECT_EQ(run.exit_code, 0u);
    ASSERT_FALSE(run.output.empty()) << "no answer: the launcher was started";
    EXPECT_EQ(Json::parse(run.output),
              Json({{"id", 1},
                    {"err", "недопустимая папка «" + install_path +
                                "»: имя папки не может оканчиваться точкой или пробелом"}}))
        << run.output;
}

// The Wine prefix's roaming application data, where the launcher's settings go.
fs::path roaming_app_data() {
    wchar_t* roaming = nullptr;
    const bool found =
        SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming));
    fs::path folder = found ? fs::path(roaming) : fs::path();
    CoTaskMemFree(roaming);
    return folder;
}

fs::path desktop() {
    wchar_t* folder = nullptr;
    const bool found = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder));
    fs::path path = found ? fs::path(folder) : fs::path();
    CoTaskMemFree(folder);
    return path;
}

// The release the install tests publish: a small file signed with the demo key.
fs::path fixture(const char* name) {
    return fs::path(ZR_TEST_SOURCE_DIR) / "tests/fixtures/release" / name;
}

// A mirror folder holding the release, with the launcher's bytes changed by `change`.
void publish(const fs::path& root, const std::function<void(std::string&)>& change = {}) {
    std::string launcher = read_text(fixture("ZarnithRemake.exe"));
    if (change)
        change(launcher);
    write_text(root / "dl/ZarnithRemake.exe", launcher);
    write_text(root / "dl/zarnith-launcher.json", read_text(fixture("zarnith-launcher.json")));
}

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        auto end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        lines.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string start_install(const std::string& install_path) {
    return Json{{"id", 1}, {"cmd", "start_install"}, {"args", {{"installPath", install_path}}}}
               .dump() +
           "\n";
}

// Waits until the run writing `output` has written a whole line that `wanted` takes, or has
// ended (`ended`); whether such a line came. The minute is a guard against a hung test, as
// run_program's own.
bool wait_for_line(const fs::path& output, const std::function<bool(const std::string&)>& wanted,
                   const std::atomic<bool>& ended) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        // Read before looking at `ended`, so that the last lines of a run that has just ended
        // are seen.
        const bool was_ended = ended;
        std::string text = read_text(output);
        const auto last_break = text.rfind('\n');
        text.resize(last_break == std::string::npos ? 0 : last_break + 1); // whole lines only
        for (const auto& line : lines_of(text))
            if (wanted(line))
                return true;
        if (was_ended || std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The launcher's head is held until the test writes the file "go" into the mirror's folder
// (let_go): an install still runs, whatever the machine's load, until the test has seen what
// it waits for.
const std::vector<std::string> k_held_launcher = {"--fault", "/dl/ZarnithRemake.exe=hold:go"};

// The held head waits for the test's own steps, which a loaded machine may make slow: a guard
// below run_program's minute, not a measurement.
const std::vector<std::wstring> k_held_timeout = {L"--read-timeout-ms", L"50000"};

void let_go(const fs::path& mirror_root) {
    write_text(mirror_root / "go", "");
}

bool is_answer(const std::string& line) {
    const Json value = Json::parse(line, nullptr, false);
    return value.is_object() && value.contains("id");
}

const std::string k_connecting =
    R"({"event":"install-progress","payload":{"phase":"connecting","percent":0.0}})";
const std::string k_installing =
    R"({"event":"install-progress","payload":{"phase":"installing","percent":100.0}})";
const std::string k_done =
    R"({"event":"install-progress","payload":{"phase":"done","percent":100.0}})";

TEST(HeadlessWindows, InstallsFromTheMirrorIntoThePrefix) {
    TempFolder temp;
    publish(temp / "mirror");
    zr::test::Mirror mirror(temp / "mirror");
    fs::remove_all(roaming_app_data() / "ZarnithRemake");
    // The recording PowerShell, through zr-headless's test setting.
    SetEnvironmentVariableW(L"ZR_RECORD", (temp / "record").c_str());
    const auto folder = temp / "Player's Игры";
    const std::string install_path = utf8(folder.native());
    HeadlessRun setup;
    setup.mirror = mirror.base();
    setup.extra = {L"--powershell",
                   L"\"" + (fs::path(ZR_TEST_RECORDER).parent_path() / "powershell.exe").native() +
                       L"\""};
    auto run = run_headless(temp.path(), start_install(install_path), setup);
    SetEnvironmentVariableW(L"ZR_RECORD", nullptr);

    EXPECT_EQ(run.exit_code, 0u);
    const auto lines = lines_of(run.output);
    ASSERT_GE(lines.size(), 5u) << run.output;
    EXPECT_EQ(lines.front(), k_connecting);
    EXPECT_EQ(lines[lines.size() - 4],
              R"({"event":"install-progress","payload":{"phase":"downloading","percent":100.0}})");
    EXPECT_EQ(lines[lines.size() - 3], k_installing);
    EXPECT_EQ(lines[lines.size() - 2], k_done);
    EXPECT_EQ(Json::parse(lines.back()), Json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), read_text(fixture("ZarnithRemake.exe")));
    std::string escaped = install_path;
    for (std::size_t at = 0; (at = escaped.find('\\', at)) != std::string::npos; at += 2)
        escaped.insert(at, "\\");
    EXPECT_EQ(read_text(roaming_app_data() / "ZarnithRemake/settings.json"),
              zr::test::fresh_settings_file("  \"game_dir\": \"" + escaped + "\\\\game\",\n"));
    const std::string quoted = [&] {
        std::string text = install_path;
        for (std::size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2)
            text.insert(at, "'");
        return text;
    }();
    EXPECT_EQ(read_text(temp / "record"),
              utf8(fs::canonical(temp.path()).make_preferred()) +
                  "\n5\n-NoProfile\n-ExecutionPolicy\nBypass\n-Command\n"
                  "$s=(New-Object -COM WScript.Shell).CreateShortcut('" +
                  utf8(desktop().native()) + "\\ZarnithRemake.lnk');$s.TargetPath='" + quoted +
                  "\\ZarnithRemake.exe';$s.WorkingDirectory='" + quoted + "';$s.Save()\n");
    fs::remove_all(roaming_app_data() / "ZarnithRemake");
}

TEST(HeadlessWindows, FailedInstallsAnswerTheTextOfTheStepThatFailed) {
    TempFolder temp;
    write_text(temp / "a file", "x");
    struct Case {
        const char* name;
        std::function<void(std::string&)> change; // of the served launcher
        std::vector<std::string> faults;          // zr-mirror options
        fs::path install;
        std::vector<std::string> last_events; // before the answer
        std::string error;
    };
    const Case cases[] = {
        {"no release on any mirror",
         {},
         {"--fault", "status:404"},
         temp / "a",
         {k_connecting},
         "не удалось получить данные о версии: HTTP 404 Not Found"},
        {"a changed launcher",
         [](std::string& bytes) { bytes[0] ^= 1; },
         {},
         temp / "b",
         {},
         "не удалось скачать лаунчер: release signature verification failed"},
        {"a launcher over the size cap",
         {},
         {"--fault", "/dl/ZarnithRemake.exe=length:536870913"},
         temp / "c",
         {},
         "не удалось скачать лаунчер: файл слишком большой"},
        {"an install path that is a file",
         {},
         {},
         temp / "a file",
         {k_installing},
         "не удалось создать папку: "},
        // Refused before anything else, the download included.
        {"a folder name ending in a dot",
         {},
         {},
         temp / "d.",
         {},
         "недопустимая папка «" + utf8((temp / "d.").native()) +
             "»: имя папки не может оканчиваться точкой или пробелом"},
        {"a stream name",
         {},
         {},
         fs::path(temp.path().native() + L"\\e:stream"), // not `/`, which takes e: as a drive
         {},
         "недопустимая папка «" + utf8(temp.path().native()) + "\\e:stream" +
             "»: двоеточие допустимо только после буквы диска"},
    };
    for (const auto& c : cases) {
        TempFolder mirror_root;
        publish(mirror_root.path(), c.change);
        zr::test::Mirror mirror(mirror_root.path(), c.faults);
        HeadlessRun setup;
        setup.mirror = mirror.base();
        auto run = run_headless(temp.path(), start_install(utf8(c.install.native())), setup);
        EXPECT_EQ(run.exit_code, 0u) << c.name;
        const auto lines = lines_of(run.output);
        ASSERT_GE(lines.size(), c.last_events.size() + 1) << c.name << run.output;
        for (std::size_t i = 0; i < c.last_events.size(); ++i)
            EXPECT_EQ(lines[lines.size() - 1 - c.last_events.size() + i], c.last_events[i])
                << c.name;
        const auto answer = Json::parse(lines.back());
        EXPECT_EQ(answer["id"], 1) << c.name;
        EXPECT_TRUE(answer.value("err", "").starts_with(c.error)) << c.name << ": " << lines.back();
        if (c.error.starts_with("недопустимая")) {
            EXPECT_EQ(lines.size(), 1u) << c.name << ": " << run.output; // not even "connecting"
        }
        if (c.install != temp / "a file") {
            EXPECT_FALSE(fs::exists(c.install)) << c.name; // nothing installed
        } else {
            EXPECT_TRUE(answer.value("err", "").ends_with(" (os error 183)")) << lines.back();
        }
    }
}

TEST(HeadlessWindows, TwoInstallsIntoOneFolderLeaveOneLauncherAndOneRefusal) {
    TempFolder temp;
    publish(temp / "mirror");
    // The install that claims the folder is held at the launcher's head until the other has
    // been answered; that one is refused before it fetches anything.
    zr::test::Mirror mirror(temp / "mirror", k_held_launcher);
    const auto folder = temp / "Zarnith";
    std::string input;
    for (int id : {1, 2})
        input += Json{{"id", id},
                      {"cmd", "start_install"},
                      {"args", {{"installPath", utf8(folder.native())}}}}
                     .dump() +
                 "\n";
    HeadlessRun setup;
    setup.mirror = mirror.base();
    setup.extra = k_held_timeout;
    zr::test::ProgramRun run;
    std::atomic<bool> ended{false};
    std::thread running([&] {
        run = run_headless(temp.path(), input, setup);
        ended = true;
    });
    const bool answered = wait_for_line(temp / "output", is_answer, ended);
    let_go(temp / "mirror");
    running.join();
    EXPECT_TRUE(answered) << run.output;
    EXPECT_EQ(run.exit_code, 0u);

    std::vector<Json> answers;
    for (const auto& line : lines_of(run.output))
        if (!line.empty() && Json::parse(line).contains("id"))
            answers.push_back(Json::parse(line));
    ASSERT_EQ(answers.size(), 2u) << run.output;
    // The refusal comes first: it is answered at once.
    EXPECT_EQ(answers[0]["err"],
              "в папку «" + utf8(folder.native()) + "» уже идёт установка: дождитесь её окончания")
        << run.output;
    EXPECT_EQ(answers[1]["ok"], nullptr) << run.output;
    EXPECT_NE(answers[0]["id"], answers[1]["id"]);
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), read_text(fixture("ZarnithRemake.exe")));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"ZarnithRemake.exe"}); // nothing moved aside
}

TEST(HeadlessWindows, TwoInstallerProcessesIntoOneFolderLeaveOneLauncherAndOneRefusal) {
    TempFolder temp;
    publish(temp / "mirror");
    // The first install is held at the launcher's head until the second process has ended.
    zr::test::Mirror mirror(temp / "mirror", k_held_launcher);
    const auto folder = temp / "Zarnith";
    const std::string input = start_install(utf8(folder.native()));
    HeadlessRun setup;
    setup.mirror = mirror.base();
    setup.extra = k_held_timeout;
    fs::create_directories(temp / "one");
    fs::create_directories(temp / "two");
    // run_headless asserts only when a process cannot be run at all.
    zr::test::ProgramRun one;
    zr::test::ProgramRun two;
    std::atomic<bool> first_ended{false};
    std::thread first([&] {
        one = run_headless(temp / "one", input, setup);
        first_ended = true;
    });
    // The first has claimed the folder once it reports "connecting"; only then does the second
    // start.
    const bool claimed = wait_for_line(
        temp / "one" / "output", [](const std::string& line) { return line == k_connecting; },
        first_ended);
    if (claimed)
        two = run_headless(temp / "two", input, setup);
    let_go(temp / "mirror");
    first.join();
    ASSERT_TRUE(claimed) << one.output;

    const auto last_of = [](const zr::test::ProgramRun& run) {
        const auto lines = lines_of(run.output);
        return lines.empty() ? Json() : Json::parse(lines.back());
    };
    const Json won = last_of(one);
    const Json refused = last_of(two);
    EXPECT_EQ(one.exit_code, 0u);
    EXPECT_EQ(two.exit_code, 0u);
    EXPECT_EQ(won, Json({{"id", 1}, {"ok", nullptr}})) << one.output << two.output;
    EXPECT_EQ(refused, Json({{"id", 1},
                             {"err", "в папку «" + utf8(folder.native()) +
                                         "» уже идёт установка: дождитесь её окончания"}}))
        << one.output << two.output;
    // Answered without a single report.
    EXPECT_EQ(lines_of(two.output).size(), 1u) << two.output;
    EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), read_text(fixture("ZarnithRemake.exe")));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"ZarnithRemake.exe"});
}

} // namespace

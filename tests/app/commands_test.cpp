// The installer's command table in this process: what each command decides itself, against
// real loopback mirrors and real folders of a fake user. The same commands through
// zr-headless, with the protocol around them, are headless_test's.

#include "../release/release_support.h"
#include "../support/fake_user.h"
#include "app/commands.h"
#include "base/task_threads.h"
#include "install/install_path.h"
#include "support/subprocess.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zr::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge::Answer;
using bridge::Json;

// Keeps the payload of every event it is sent, from whichever thread.
class RecordedEvents final : public bridge::EventSink {
public:
    void emit(std::string_view, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        m_payloads.push_back(std::move(payload_json));
    }
    std::vector<std::string> payloads() {
        std::lock_guard lock(m_mutex);
        return m_payloads;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_payloads;
};

// A dialog that answers as scripted and remembers where it was opened.
class ScriptedDialog final : public shell::FolderDialog {
public:
    explicit ScriptedDialog(std::optional<std::string> answer) : m_answer(std::move(answer)) {}
    std::optional<std::string> choose(const std::string& current) override {
        std::lock_guard lock(m_mutex);
        m_shown_with.push_back(current);
        return m_answer;
    }
    std::vector<std::string> shown_with() {
        std::lock_guard lock(m_mutex);
        return m_shown_with;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_shown_with;
    std::optional<std::string> m_answer;
};

// A command table with the events it sends.
class Table {
public:
    // The installer's own environment, asking `dialog` for folders.
    explicit Table(shell::FolderDialog* dialog)
        : m_table(installer_environment(m_tasks, m_events, dialog)) {}
    // Releases from `mirrors`, signed with `public_key`.
    Table(const release::MirrorList& mirrors, const std::string& public_key)
        : m_table(
              CommandEnvironment{mirrors,
                                 public_key,
                                 {.connect_timeout = 5000ms, .read_timeout = 5000ms, .ca_file = {}},
                                 m_tasks,
                                 m_events,
                                 nullptr,
                                 {}}) {}

    // The answer of one call, once its task has ended.
    Answer call(const std::string& name, Json arguments) {
        std::optional<Answer> answer;
        std::mutex mutex;
        bridge::Call call{name, std::move(arguments), [&](Answer given) {
                              std::lock_guard lock(mutex);
                              answer = std::move(given);
                          }};
        EXPECT_TRUE(m_table.handle(call)) << name;
        m_tasks.wait_idle();
        std::lock_guard lock(mutex);
        return answer.value_or(Answer::failure("no answer"));
    }

    // The phases of the progress reports sent so far, each run of "downloading" reports as
    // one.
    std::vector<std::string> phases() {
        std::vector<std::string> phases;
        for (const auto& payload : m_events.payloads()) {
            auto phase = Json::parse(payload)["phase"].get<std::string>();
            if (phases.empty() || phases.back() != phase || phase != "downloading")
                phases.push_back(std::move(phase));
        }
        return phases;
    }
    std::vector<std::string> payloads() { return m_events.payloads(); }

private:
    TaskThreads m_tasks;
    RecordedEvents m_events;
    CommandTable m_table;
};

TEST(Commands, PickFolderAnswersTheChoiceOrCurrentUnchanged) {
    struct Case {
        const char* name;
        std::optional<std::string> choice; // nullopt: cancelled or not shown
        std::string current, answer;
    };
    const Case cases[] = {
        {"chosen", "/picked/Игры \xF0\x9F\x8E\xAE", "/old", "/picked/Игры \xF0\x9F\x8E\xAE"},
        {"cancelled, empty", std::nullopt, "", ""},
        {"cancelled, missing", std::nullopt, "/no/such", "/no/such"},
        {"cancelled, spaces kept", std::nullopt, "  /x  ", "  /x  "},
    };
    for (const auto& c : cases) {
        ScriptedDialog dialog(c.choice);
        const Answer answer = Table(&dialog).call("pick_folder", Json{{"current", c.current}});
        EXPECT_EQ(answer.kind, Answer::Kind::Success) << c.name;
        EXPECT_EQ(answer.value, c.answer) << c.name;
        EXPECT_EQ(dialog.shown_with(), std::vector<std::string>{c.current}) << c.name;
    }
    const Answer without_dialog =
        Table(nullptr).call("pick_folder", Json{{"current", " as typed "}});
    EXPECT_EQ(without_dialog.kind, Answer::Kind::Success);
    EXPECT_EQ(without_dialog.value, " as typed ");
}

// start_install runs the install's steps in order and stops at the first that fails, with
// that step's text: the folder's refusal or claim before any report, the manifest and the
// download after "connecting", the disk work after "installing". What reached the disk is
// what the steps that ran put there, in the one folder the path was resolved to.
TEST(Commands, StartInstallRunsTheStepsInOrderAndEndsAtTheFirstFailure) {
    auto& user = test::FakeUser::fresh();
    const auto games = user.games();
    test::ScopedCurrentFolder here(games);
    test::write_text(games / "a file", "x");
    const test::SigningKey key;
    const test::SigningKey other_key;
    const auto launcher = test::bytes_of("MZ launcher");
    test::TempFolder served;
    test::publish(served.path(), launcher, key);
    test::TempFolder nothing_served;
    test::Mirror serving(served.path());
    test::Mirror empty(nothing_served.path());
    const std::string good = serving.base();
    const std::string none = empty.base();
    const std::string signer = key.public_key_b64();
    const std::string other = other_key.public_key_b64();
    const std::string busy =
        "в папку «" + (games / "busy").string() + "» уже идёт установка: дождитесь её окончания";

    enum class Disk { Launcher, Nothing, Unchecked };
    struct Case {
        const char* name;
        std::string mirror; // all three mirrors
        std::string public_key;
        std::string install_path; // relative to games
        std::string answer;       // empty: success
        std::vector<std::string> phases;
        Disk disk;
    };
    // clang-format off
    const Case cases[] = {
        // name                 mirror key     install path   answer
        {"installed",           good,  signer, "Zarnith",     "",
         {"connecting", "downloading", "installing", "done"},                     Disk::Launcher},
        {"no manifest",         none,  signer, "no-manifest", "не удалось получить данные о версии: HTTP 404 Not Found",
         {"connecting"},                                                          Disk::Nothing},
        {"signed by another",   good,  other,  "other-key",   "не удалось скачать лаунчер: release signature verification failed",
         {"connecting", "downloading"},                                           Disk::Nothing},
        {"install path a file", good,  signer, "a file",      "не удалось создать папку: File exists (os error 17)",
         {"connecting", "downloading", "installing"},                             Disk::Unchecked},
        {"no folder at all",    good,  signer, "",            "недопустимая папка «»: Invalid argument (os error 22)",
         {},                                                                      Disk::Unchecked},
        {"folder claimed",      good,  signer, "busy",        busy,
         {},                                                                      Disk::Nothing},
    };
    // clang-format on
    // Another install of this process holds "busy" meanwhile.
    const auto claim = install::FolderClaim::take(
        install::InstallFolder::resolve((games / "busy").string()).value());
    ASSERT_TRUE(claim);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table table({c.mirror, c.mirror, c.mirror}, c.public_key);
        // Relative, as the page may send it: resolved once against the current folder.
        const Answer answer = table.call("start_install", Json{{"installPath", c.install_path}});
        if (c.answer.empty()) {
            EXPECT_EQ(answer.kind, Answer::Kind::Success) << answer.value;
            EXPECT_EQ(answer.value, nullptr);
        } else {
            EXPECT_EQ(answer.kind, Answer::Kind::Failure);
            EXPECT_EQ(answer.value, c.answer);
        }
        EXPECT_EQ(table.phases(), c.phases);
        const auto folder = games / c.install_path;
        if (c.disk == Disk::Launcher) {
            EXPECT_EQ(test::read_text(folder / "ZarnithRemake.exe"),
                      std::string(launcher.begin(), launcher.end()));
            // The last piece makes 100, and the settings name the same absolute folder.
            const auto payloads = table.payloads();
            ASSERT_GE(payloads.size(), 3u);
            EXPECT_EQ(payloads[payloads.size() - 3], R"({"phase":"downloading","percent":100.0})");
            EXPECT_EQ(payloads.front(), R"({"phase":"connecting","percent":0.0})");
            EXPECT_EQ(Json::parse(test::read_text(user.settings_file()))["game_dir"],
                      (folder / "game").string());
        } else if (c.disk == Disk::Nothing) {
            EXPECT_FALSE(fs::exists(folder));
        }
    }
    EXPECT_EQ(test::read_text(games / "a file"), "x");
}

// launch_app checks the page's text as the install does: a path the install refuses is
// refused with the install's text, and the installer keeps running (in a child, so that a
// wrong launch could not end this test program). Its system failures are launch_test's.
TEST(Commands, LaunchAppRefusesAPathTheInstallRefuses) {
    const auto outcome = test::in_child([] {
        const Answer answer = Table(nullptr).call("launch_app", Json{{"installPath", ""}});
        return answer.kind == Answer::Kind::Failure ? answer.value.get<std::string>()
                                                    : std::string("success?");
    });
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.text, "недопустимая папка «»: Invalid argument (os error 22)");
}

} // namespace
} // namespace zr::app

#include "app/commands.h"
#include "base/task_threads.h"

#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zr::app {
namespace {

using bridge::Answer;
using bridge::Json;

class NoEvents final : public bridge::EventSink {
public:
    void emit(std::string_view, std::string) override {}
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

// The answer of one call of the installer's command table, once its task has ended.
Answer call_command(shell::FolderDialog* dialog, const std::string& name, Json arguments) {
    TaskThreads tasks;
    NoEvents events;
    CommandTable table(installer_environment(tasks, events, dialog));
    std::optional<Answer> answer;
    std::mutex mutex;
    bridge::Call call{name, std::move(arguments), [&](Answer given) {
                          std::lock_guard lock(mutex);
                          answer = std::move(given);
                      }};
    EXPECT_TRUE(table.handle(call)) << name;
    tasks.wait_idle();
    std::lock_guard lock(mutex);
    return answer.value_or(Answer::failure("no answer"));
}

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
        const Answer answer = call_command(&dialog, "pick_folder", Json{{"current", c.current}});
        EXPECT_EQ(answer.kind, Answer::Kind::Success) << c.name;
        EXPECT_EQ(answer.value, c.answer) << c.name;
        EXPECT_EQ(dialog.shown_with(), std::vector<std::string>{c.current}) << c.name;
    }
    const Answer without_dialog =
        call_command(nullptr, "pick_folder", Json{{"current", " as typed "}});
    EXPECT_EQ(without_dialog.kind, Answer::Kind::Success);
    EXPECT_EQ(without_dialog.value, " as typed ");
}

} // namespace
} // namespace zr::app

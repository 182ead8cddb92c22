#include "bridge/dispatch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace zr::bridge {
namespace {

// The one place where an exception out of a command stops: whatever a command throws (a bug,
// or memory running out) becomes its failure, so that every call still gets its one answer
// and nothing below the table needs to catch for that.
Answer run_command(const Command& command, const Arguments& arguments) {
    try {
        return command.body(arguments);
    } catch (const std::bad_alloc&) {
        return Answer::failure(abnormal_end_text(command.name, "out of memory"));
    } catch (const std::exception& error) {
        return Answer::failure(abnormal_end_text(command.name, error.what()));
    } catch (...) {
        return Answer::failure(abnormal_end_text(command.name, {}));
    }
}

} // namespace

std::string not_found_text(std::string_view name) {
    std::string text = "command ";
    text.append(name).append(" not found");
    return text;
}

std::string abnormal_end_text(std::string_view name, std::string_view reason) {
    std::string text = "command ";
    text.append(name).append(" ended abnormally");
    if (!reason.empty())
        text.append(": ").append(reason);
    return text;
}

Dispatcher::Dispatcher(std::vector<Command> commands, TaskThreads& tasks)
    : m_commands(std::move(commands)), m_tasks(tasks) {}

bool Dispatcher::dispatch(Call& call) {
    auto command =
        std::find_if(m_commands.begin(), m_commands.end(),
                     [&](const Command& candidate) { return candidate.name == call.name; });
    if (command == m_commands.end())
        return false;

    if (command->run == Run::Synchronously) {
        auto respond = std::move(call.respond);
        respond(run_command(*command, call.arguments));
        return true;
    }

    // The task owns the arguments and shares the responder, which stays here as well so that
    // a task that cannot be started still answers its call; the handler never waits for it.
    auto respond = std::make_shared<Responder>(std::move(call.respond));
    auto started = m_tasks.spawn([command = *command, arguments = std::move(call.arguments),
                                  respond] { (*respond)(run_command(command, arguments)); });
    if (!started)
        (*respond)(Answer::failure(std::move(started).error()));
    return true;
}

} // namespace zr::bridge

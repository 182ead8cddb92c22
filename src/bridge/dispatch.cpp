#include "bridge/dispatch.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace zr::bridge {

std::string not_found_text(std::string_view name) {
    std::string text = "command ";
    text.append(name).append(" not found");
    return text;
}

Dispatcher::Dispatcher(std::vector<Command> commands, Runtime& runtime)
    : m_commands(std::move(commands)), m_runtime(runtime) {}

bool Dispatcher::dispatch(Call& call) {
    auto command =
        std::find_if(m_commands.begin(), m_commands.end(),
                     [&](const Command& candidate) { return candidate.name == call.name; });
    if (command == m_commands.end())
        return false;

    if (command->run == Run::Synchronously) {
        auto respond = std::move(call.respond);
        respond(command->body(call.arguments));
        return true;
    }

    // The task owns the arguments and shares the responder, which stays here as well so that
    // a task that cannot be started still answers its call; the handler never waits for it.
    auto respond = std::make_shared<Responder>(std::move(call.respond));
    auto started = m_runtime.spawn([body = command->body, arguments = std::move(call.arguments),
                                    respond] { (*respond)(body(arguments)); });
    if (!started)
        (*respond)(Answer::failure(std::move(started).error()));
    return true;
}

} // namespace zr::bridge

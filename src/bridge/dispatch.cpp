#include "bridge/dispatch.h"

#include <algorithm>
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

    // The task owns the arguments and the responder; the handler never waits for it.
    m_runtime.spawn([body = command->body, arguments = std::move(call.arguments),
                     respond = std::move(call.respond)] { respond(body(arguments)); });
    return true;
}

} // namespace zr::bridge

#pragma once

// Command dispatch, free of any transport: a fixed table of named commands, each run either
// on the calling thread or as a task on a thread of its own, each answering its call exactly once.

#include "base/task_threads.h"
#include "bridge/call.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zr::bridge {

// The answer to a call whose name is neither a command nor one of the shell's own operations.
std::string not_found_text(std::string_view name);

// The answer to a command that threw instead of answering: "command NAME ended abnormally",
// then ": " and `reason` unless it is empty.
std::string abnormal_end_text(std::string_view name, std::string_view reason);

enum class Run { Synchronously, AsTask };

struct Command {
    std::string_view name;
    Run run;
    // Decodes its own arguments and does the work; its Answer goes back to the caller.
    std::function<Answer(const Arguments&)> body;
};

class Dispatcher {
public:
    Dispatcher(std::vector<Command> commands, TaskThreads& tasks);

    // Takes the call when its name matches a command byte for byte and returns true; the
    // call is answered exactly once, at once or when its task ends (at once, with the
    // TaskThreads' text, when no thread can be had for the task; with abnormal_end_text when
    // the command throws). Returns false and leaves the call untouched when no command has
    // that name.
    bool dispatch(Call& call);

private:
    std::vector<Command> m_commands;
    TaskThreads& m_tasks;
};

} // namespace zr::bridge

// The installer's entry: builds the application context, hands the command table and the
// context to the window, and ends the process when the window closes.

#include "app/application_context.h"
#include "app/commands.h"
#include "app/texts.h"
#include "base/task_threads.h"
#include "platform/library_search.h"
#include "platform/process.h"
#include "shell/shell.h"

#include <cstdio>

namespace {

// Start-up failures have no window to show them in: one line on standard error and 101.
[[noreturn]] void fail_start(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    zr::platform::end_process(101);
}

} // namespace

int main() {
    zr::platform::restrict_library_search();
    auto shell = zr::shell::Shell::create();
    // Tasks of the command table keep running when the window closes; the process ends with
    // them (end_process below), so the task threads and the table are never torn down under a task.
    auto* tasks = new zr::TaskThreads;
    auto* commands = new zr::app::CommandTable(
        zr::app::installer_environment(*tasks, *shell, &shell->folder_dialog()));
    shell->set_handler([commands](zr::bridge::Call& call) { return commands->handle(call); });

    auto context = zr::app::build_context_on_thread();
    if (!context)
        fail_start(context.error());

    if (auto ran = shell->run(*context); !ran)
        fail_start(zr::app::run_failure(ran.error()));

    // The window has closed. Running installation tasks are abandoned with the process.
    zr::platform::end_process(0);
}

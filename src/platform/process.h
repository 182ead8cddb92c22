#pragma once

// Starting programs and ending this one.

#include "platform/system_error.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zr::platform {

// Starts `program` (a path, used as given; a relative one is relative to the current
// folder) with no arguments, `working_folder` as its working folder and the environment and
// standard handles of this process; no other descriptor of ours reaches it. The new process
// is not tied to this one: it gets its own session and keeps running when this process
// ends. Nothing waits for it.
OsResult<void> start_detached(const std::filesystem::path& program,
                              const std::filesystem::path& working_folder);

// For run_and_wait: wait however long the program takes.
inline constexpr std::chrono::milliseconds no_time_limit = std::chrono::milliseconds::max();

// Starts `program` (when it holds no separator, searched on the program search path: on
// Windows the system folder, the Windows folder and PATH, never this program's own folder or
// the current one) with
// `arguments` and waits until it ends; answers its exit code (128 + the signal number when a
// signal ended it). Like start_detached, it passes on only the standard descriptors. When the
// program is still running after `limit`, it is left to run and the answer is the system's
// time-out error (ETIMEDOUT; WAIT_TIMEOUT on Windows).
OsResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit = no_time_limit);

// Ends this process at once with `code`: standard streams are flushed, nothing else runs
// (no exit handlers, no destructors, no window teardown).
[[noreturn]] void end_process(int code);

} // namespace zr::platform

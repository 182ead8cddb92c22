#pragma once

// Running work on the GTK main thread from any other thread.

#include <functional>

namespace zr::shell {

// Queues `job` to run on the main thread from its loop, after the jobs posted before it. The
// job is handed over through a std::mutex rather than through GLib's main-context lock, so
// ThreadSanitizer sees the hand-off (GLib's futex-based locks are invisible to it).
void post_to_main_thread(std::function<void()> job);

} // namespace zr::shell

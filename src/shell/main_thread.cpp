#include "shell/main_thread.h"

#include <deque>
#include <glib.h>
#include <mutex>

namespace zr::shell {
namespace {

std::mutex g_posted_mutex;
std::deque<std::function<void()>> g_posted;

gboolean run_next_posted(gpointer) {
    std::function<void()> job;
    {
        std::lock_guard lock(g_posted_mutex);
        job = std::move(g_posted.front());
        g_posted.pop_front();
    }
    job();
    return G_SOURCE_REMOVE;
}

} // namespace

void post_to_main_thread(std::function<void()> job) {
    {
        std::lock_guard lock(g_posted_mutex);
        g_posted.push_back(std::move(job));
    }
    // One wake-up per job; each takes the oldest job, so jobs run in the order posted.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_next_posted, nullptr, nullptr);
}

} // namespace zr::shell

#include "base/task_threads.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>

namespace zr {

TaskThreads::~TaskThreads() {
    wait_idle();
}

Result<void> TaskThreads::spawn(std::function<void()> task) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        // A task answers its own call before it ends (the dispatcher turns a command's
        // exception into its answer); one escaping the task anyway ends the process, as the
        // standard library does for any thread.
        thread = std::thread([task = std::move(task), finished]() mutable {
            task();
            // Release what the task captured before it counts as ended.
            task = nullptr;
            finished->store(true);
        });
    } catch (...) {
        return fail(describe_start_failure(std::current_exception()));
    }

    std::vector<Worker> done;
    {
        std::lock_guard lock(m_mutex);
        // Threads are joined rather than detached, so that a thread's own clean-up (its
        // thread-local data, such as the TLS library's) has run once wait_idle() returns.
        // Finished ones are reaped here so that a long-running process does not gather them.
        auto still_running =
            std::partition(m_workers.begin(), m_workers.end(),
                           [](const Worker& worker) { return !worker.finished->load(); });
        std::move(still_running, m_workers.end(), std::back_inserter(done));
        m_workers.erase(still_running, m_workers.end());
        m_workers.push_back({std::move(thread), std::move(finished)});
    }
    for (auto& worker : done)
        worker.thread.join();
    return {};
}

void TaskThreads::wait_idle() {
    for (;;) {
        std::vector<Worker> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        if (workers.empty())
            return;
        for (auto& worker : workers)
            worker.thread.join();
    }
}

std::string TaskThreads::describe_start_failure(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::system_error& error) {
        // The standard library names the system's reason (too many threads, no memory for a
        // stack) in the same words on every system.
        return "unable to start a worker thread: " + error.code().message();
    } catch (const std::bad_alloc&) {
        return "unable to start a worker thread: out of memory";
    } catch (...) {
        return "unable to start a worker thread";
    }
}

} // namespace zr

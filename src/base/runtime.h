#pragma once

// The asynchronous runtime the commands run on: tasks, and blocking work (the file system,
// the folder dialog) that a task hands off and waits for. It is not a pool: every task and
// every piece of blocking work gets a thread of its own, started for it and joined after it.
// A handful of commands run at a time, so a thread's start-up costs nothing that a pool would
// save, and no task can wait behind another for a free thread.

#include "base/result.h"

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zr {

class Runtime {
public:
    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Waits for running tasks, so that none outlives the objects it refers to.
    ~Runtime();

    // Starts `task` on a new thread and returns at once; the task runs to its end. When no
    // thread can be started, `task` is dropped without running and the English text of why
    // is answered instead, so that the caller can answer its call with it.
    Result<void> spawn(std::function<void()> task);

    // Runs `work` on a new thread and waits for it. A fault inside `work` (an exception
    // escaping it) becomes the English text that describes the abnormal end; a thread that
    // cannot be started, the text of why (and `work` never runs).
    template <typename F> auto run_blocking(F work) -> Result<std::invoke_result_t<F>>;

    // Blocks until every task started with spawn() has ended and its thread is gone.
    void wait_idle();

private:
    static std::string describe_abnormal_end(const std::exception_ptr& fault);
    // The text for a thread that could not be started; `fault` is what std::thread threw.
    static std::string describe_start_failure(const std::exception_ptr& fault);

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex m_mutex;
    std::vector<Worker> m_workers;
};

template <typename F> auto Runtime::run_blocking(F work) -> Result<std::invoke_result_t<F>> {
    using Value = std::invoke_result_t<F>;
    std::packaged_task<Value()> job(std::move(work));
    auto outcome = job.get_future();
    try {
        std::thread(std::move(job)).join();
    } catch (...) {
        return fail(describe_start_failure(std::current_exception()));
    }
    try {
        if constexpr (std::is_void_v<Value>) {
            outcome.get();
            return {};
        } else {
            return outcome.get();
        }
    } catch (...) {
        return fail(describe_abnormal_end(std::current_exception()));
    }
}

} // namespace zr

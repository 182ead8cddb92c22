#pragma once

// The asynchronous runtime the commands run on: tasks on worker threads, and a pool for
// blocking work (the file system, the folder dialog) that a task hands work to and waits for.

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

    // Starts `task` on a worker thread and returns at once. The task runs to its end.
    void spawn(std::function<void()> task);

    // Runs `work` on a blocking-pool thread and waits for it. A fault inside `work` (an
    // exception escaping it) becomes the English text that describes the abnormal end.
    template <typename F> auto run_blocking(F work) -> Result<std::invoke_result_t<F>>;

    // Blocks until every task started with spawn() has ended and its thread is gone.
    void wait_idle();

private:
    static std::string describe_abnormal_end(std::exception_ptr fault);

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
    std::thread(std::move(job)).join();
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

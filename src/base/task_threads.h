#pragma once

// The threads the commands' tasks run on. It is not a pool: every task gets a thread of its
// own, started for it and joined after it, and does its blocking work (the network, the file
// system, the folder dialog) right there. A handful of commands run at a time, so a thread's
// start-up costs nothing that a pool would save, and no task can wait behind another for a
// free thread.

#include "base/result.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zr {

class TaskThreads {
public:
    TaskThreads() = default;
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;
    // Waits for running tasks, so that none outlives the objects it refers to.
    ~TaskThreads();

    // Starts `task` on a new thread and returns at once; the task runs to its end. When no
    // thread can be started, `task` is dropped without running and the English text of why
    // is answered instead, so that the caller can answer its call with it.
    Result<void> spawn(std::function<void()> task);

    // Blocks until every task started with spawn() has ended and its thread is gone.
    void wait_idle();

private:
    // The text for a thread that could not be started; `fault` is what std::thread threw.
    static std::string describe_start_failure(const std::exception_ptr& fault);

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex m_mutex;
    std::vector<Worker> m_workers;
};

} // namespace zr

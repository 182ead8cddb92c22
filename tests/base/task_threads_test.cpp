#include "../support/without_threads.h"
#include "base/task_threads.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace zr {
namespace {

TEST(TaskThreads, WaitIdleWaitsForEverySpawnedTask) {
    TaskThreads tasks;
    std::atomic<int> finished{0};
    for (int i = 0; i < 8; ++i)
        tasks.spawn([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
        });
    tasks.wait_idle();
    EXPECT_EQ(finished.load(), 8);
}

TEST(TaskThreads, SpawnRunsTheTaskOnAnotherThread) {
    TaskThreads tasks;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    ASSERT_TRUE(tasks.spawn([&] { elsewhere = std::this_thread::get_id() != caller; }));
    tasks.wait_idle();
    EXPECT_TRUE(elsewhere);
}

// Without a thread to be had, spawn answers the reason instead of throwing, and the task
// never runs.
TEST(TaskThreads, AThreadThatCannotBeStartedIsAnErrorText) {
    std::string why_not;
    auto texts = test::run_without_new_threads(
        [] {
            TaskThreads tasks;
            bool ran = false;
            auto spawned = tasks.spawn([&] { ran = true; });
            tasks.wait_idle();
            return (spawned ? std::string("started") : spawned.error()) + "\n" +
                   (ran ? "work ran" : "work did not run");
        },
        why_not);
    if (!texts)
        GTEST_SKIP() << why_not;
    EXPECT_EQ(*texts, "unable to start a worker thread: Resource temporarily unavailable\n"
                      "work did not run");
}

TEST(TaskThreads, SpawnAnswersSuccessWhenTheTaskStarts) {
    TaskThreads tasks;
    std::atomic<bool> ran{false};
    auto spawned = tasks.spawn([&] { ran = true; });
    tasks.wait_idle();
    EXPECT_TRUE(spawned.has_value());
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace zr

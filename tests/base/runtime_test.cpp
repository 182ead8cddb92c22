#include "../support/without_threads.h"
#include "base/runtime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace zr {
namespace {

TEST(Runtime, WaitIdleWaitsForEverySpawnedTask) {
    Runtime runtime;
    std::atomic<int> finished{0};
    for (int i = 0; i < 8; ++i)
        runtime.spawn([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
        });
    runtime.wait_idle();
    EXPECT_EQ(finished.load(), 8);
}

TEST(Runtime, SpawnRunsTheTaskOnAnotherThread) {
    Runtime runtime;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    ASSERT_TRUE(runtime.spawn([&] { elsewhere = std::this_thread::get_id() != caller; }));
    runtime.wait_idle();
    EXPECT_TRUE(elsewhere);
}

// Without a thread to be had, spawn answers the reason instead of throwing, and the task
// never runs.
TEST(Runtime, AThreadThatCannotBeStartedIsAnErrorText) {
    std::string why_not;
    auto texts = test::run_without_new_threads(
        [] {
            Runtime runtime;
            bool ran = false;
            auto spawned = runtime.spawn([&] { ran = true; });
            runtime.wait_idle();
            return (spawned ? std::string("started") : spawned.error()) + "\n" +
                   (ran ? "work ran" : "work did not run");
        },
        why_not);
    if (!texts)
        GTEST_SKIP() << why_not;
    EXPECT_EQ(*texts, "unable to start a worker thread: Resource temporarily unavailable\n"
                      "work did not run");
}

TEST(Runtime, SpawnAnswersSuccessWhenTheTaskStarts) {
    Runtime runtime;
    std::atomic<bool> ran{false};
    auto spawned = runtime.spawn([&] { ran = true; });
    runtime.wait_idle();
    EXPECT_TRUE(spawned.has_value());
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace zr

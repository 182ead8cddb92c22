#include "../support/without_threads.h"
#include "base/runtime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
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

TEST(Runtime, RunBlockingRunsOnAnotherThreadAndReturnsItsValue) {
    Runtime runtime;
    auto caller = std::this_thread::get_id();
    auto result = runtime.run_blocking([&] { return std::this_thread::get_id() != caller; });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
}

TEST(Runtime, RunBlockingTurnsAFaultIntoAnEnglishText) {
    Runtime runtime;
    auto result = runtime.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the worker thread ended abnormally: disk on fire");
}

// Without a thread to be had, each way of starting work answers the reason instead of
// throwing, and the work never runs.
TEST(Runtime, AThreadThatCannotBeStartedIsAnErrorText) {
    std::string why_not;
    auto texts = test::run_without_new_threads(
        [] {
            Runtime runtime;
            bool ran = false;
            auto spawned = runtime.spawn([&] { ran = true; });
            auto blocked = runtime.run_blocking([&] {
                ran = true;
                return 1;
            });
            runtime.wait_idle();
            return (spawned ? std::string("started") : spawned.error()) + "\n" +
                   (blocked ? std::string("ran") : blocked.error()) + "\n" +
                   (ran ? "work ran" : "work did not run");
        },
        why_not);
    if (!texts)
        GTEST_SKIP() << why_not;
    EXPECT_EQ(*texts, "unable to start a worker thread: Resource temporarily unavailable\n"
                      "unable to start a worker thread: Resource temporarily unavailable\n"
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

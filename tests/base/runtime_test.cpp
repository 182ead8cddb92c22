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

} // namespace
} // namespace zr

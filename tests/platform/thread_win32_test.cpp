// A thread with a chosen stack size on Windows.

#include "platform/thread.h"

#include <windows.h>

#include <atomic>
#include <gtest/gtest.h>

namespace {

using zr::platform::Thread;

TEST(Thread, RunsTheBodyOnANewThreadWithTheStackAskedFor) {
    for (std::size_t size : {std::size_t{256} << 10, std::size_t{8} << 20}) {
        SCOPED_TRACE(size);
        const DWORD caller = GetCurrentThreadId();
        DWORD ran_on = caller;
        ULONG_PTR low = 0, high = 0;
        auto thread = Thread::start(size, [&] {
            ran_on = GetCurrentThreadId();
            GetCurrentThreadStackLimits(&low, &high);
        });
        ASSERT_TRUE(thread);
        thread->join();
        EXPECT_NE(ran_on, caller);
        // The reservation is rounded up to the allocation granularity, never down.
        EXPECT_GE(high - low, size);
        EXPECT_LT(high - low, size + (std::size_t{1} << 20));
    }
}

TEST(Thread, EndingTheOwnerWaitsForTheBody) {
    std::atomic<bool> finished{false};
    {
        auto thread = Thread::start(std::size_t{1} << 20, [&] {
            Sleep(50); // the owner must still be waiting when this ends
            finished = true;
        });
        ASSERT_TRUE(thread);
    }
    EXPECT_TRUE(finished);
}

TEST(Thread, AStackTheSystemCannotGiveIsItsReason) {
    // More than a 32-bit size: refused before anything is made.
    auto thread = Thread::start(std::size_t{1} << 40, [] {});
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error().code, ERROR_INVALID_PARAMETER);
}

} // namespace

#include "../support/without_threads.h"
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

namespace zr::platform {
namespace {

// The stack size the calling thread was made with, as the system reports it.
std::size_t own_stack_size() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST(Thread, RunsTheBodyOnANewThreadWithTheStackAskedFor) {
    constexpr std::size_t k_mib = std::size_t{1} << 20;
    for (std::size_t stack_size : {256 * std::size_t{1024}, 8 * k_mib, 64 * k_mib}) {
        SCOPED_TRACE(stack_size);
        const auto caller = std::this_thread::get_id();
        std::thread::id runner;
        std::size_t seen = 0;
        auto thread = Thread::start(stack_size, [&] {
            runner = std::this_thread::get_id();
            seen = own_stack_size();
        });
        ASSERT_TRUE(thread) << system_error_text(thread.error());
        thread->join();
        EXPECT_NE(runner, caller);
        EXPECT_NE(runner, std::thread::id{});
        EXPECT_GE(seen, stack_size);
    }
}

TEST(Thread, EndingTheOwnerWaitsForTheBody) {
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    {
        auto thread = Thread::start(std::size_t{1} << 20, [&] {
            while (!released.load())
                std::this_thread::yield();
            finished = true;
        });
        ASSERT_TRUE(thread);
        // Moved twice: only the last owner joins, and it must.
        Thread moved = std::move(*thread);
        Thread last = std::move(moved);
        released = true;
    }
    EXPECT_TRUE(finished.load());
}

TEST(Thread, AThreadThatCannotBeMadeIsTheSystemsReason) {
    struct Case {
        const char* name;
        std::size_t stack_size;
        int code;
    };
    const Case cases[] = {
        // name                       stack size              code
        {"below the smallest stack", 1, EINVAL},
        {"a quarter of the addresses", std::size_t{1} << 62, EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        auto thread = Thread::start(c.stack_size, [&] { ran = true; });
        ASSERT_FALSE(thread);
        EXPECT_EQ(thread.error().code, c.code) << system_error_text(thread.error());
        EXPECT_FALSE(ran);
    }
}

TEST(Thread, NoThreadLeftIsTheSystemsReason) {
    std::string why_not;
    auto text = test::run_without_new_threads(
        [] {
            bool ran = false;
            auto thread = Thread::start(std::size_t{1} << 20, [&] { ran = true; });
            return (thread ? std::string("started") : system_error_text(thread.error())) +
                   (ran ? ", body ran" : "");
        },
        why_not);
    if (!text)
        GTEST_SKIP() << why_not;
    EXPECT_EQ(*text, "Resource temporarily unavailable (os error 11)");
}

} // namespace
} // namespace zr::platform

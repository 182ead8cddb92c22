#include "platform/clock.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

using namespace zr::platform;

TEST(Clock, ConvertsUnixTimeToWholeMilliseconds) {
    struct Case {
        std::int64_t seconds, nanoseconds;
        std::uint64_t milliseconds;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 999'999, 0},
        {0, 1'000'000, 1},
        {1'765'719'000, 123'999'999, 1'765'719'000'123},
        {-1, 999'000'000, 0}, // before 1970
        {-86'400, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(milliseconds_from_unix_time(c.seconds, c.nanoseconds), c.milliseconds)
            << c.seconds << "s " << c.nanoseconds << "ns";
}

TEST(Clock, ConvertsWindowsFileTimeToWholeMilliseconds) {
    struct Case {
        std::uint64_t file_time, milliseconds;
    };
    const Case cases[] = {
        {116'444'736'000'000'000, 0},
        {116'444'736'000'009'999, 0},
        {116'444'736'000'010'000, 1},
        {116'444'736'012'345'678, 1234},
        {116'444'735'999'999'999, 0}, // before 1970
        {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(milliseconds_from_file_time(c.file_time), c.milliseconds) << c.file_time;
}

TEST(Clock, ReadsTheSystemTime) {
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto now = milliseconds_since_epoch();
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    EXPECT_GE(now, static_cast<std::uint64_t>(before));
    EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

} // namespace

#include "platform/clock.h"

namespace zr::platform {

std::uint64_t milliseconds_from_unix_time(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0)
        return 0;
    return static_cast<std::uint64_t>(seconds) * 1000 +
           static_cast<std::uint64_t>(nanoseconds / 1'000'000);
}

std::uint64_t milliseconds_from_file_time(std::uint64_t file_time) {
    constexpr std::uint64_t unix_epoch = 116'444'736'000'000'000; // 1970-01-01 as a file time
    if (file_time < unix_epoch)
        return 0;
    std::uint64_t since = file_time - unix_epoch;
    return since / 10'000'000 * 1000 + since % 10'000'000 / 10'000;
}

} // namespace zr::platform

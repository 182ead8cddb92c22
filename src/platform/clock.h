#pragma once

// Wall-clock time as the installer writes it into file names.

#include <cstdint>

namespace zr::platform {

// The current system time as whole milliseconds since 1970-01-01 00:00:00 UTC; 0 when the
// clock reads earlier than that.
std::uint64_t milliseconds_since_epoch();

// The conversion behind it, for a time given as seconds and nanoseconds since 1970 (the
// seconds negative before 1970). Truncates to whole milliseconds.
std::uint64_t milliseconds_from_unix_time(std::int64_t seconds, std::int64_t nanoseconds);

// The same for a Windows file time (100-nanosecond intervals since 1601-01-01).
std::uint64_t milliseconds_from_file_time(std::uint64_t file_time);

} // namespace zr::platform

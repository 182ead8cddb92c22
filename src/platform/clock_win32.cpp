#include "platform/clock.h"

#include <windows.h>

namespace zr::platform {

std::uint64_t milliseconds_since_epoch() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return milliseconds_from_file_time((std::uint64_t{now.dwHighDateTime} << 32) |
                                       now.dwLowDateTime);
}

} // namespace zr::platform

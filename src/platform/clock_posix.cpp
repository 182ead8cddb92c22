#include "platform/clock.h"

#include <time.h>

namespace zr::platform {

std::uint64_t milliseconds_since_epoch() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return milliseconds_from_unix_time(now.tv_sec, now.tv_nsec);
}

} // namespace zr::platform

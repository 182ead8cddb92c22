#include "platform/system_error.h"

#include <cstring>
#include <string>

namespace zr::platform {

std::string system_error_text(int code) {
    // strerror_r (GNU form) is thread-safe and may return a static string instead of
    // filling the buffer, so its return value is what counts.
    char buffer[256];
    std::string message = ::strerror_r(code, buffer, sizeof buffer);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                                message.back() == '\r' || message.back() == '\t'))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

} // namespace zr::platform

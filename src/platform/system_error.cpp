#include "platform/system_error.h"

namespace zr::platform {

std::string os_error_text(std::string message, int code) {
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                                message.back() == '\r' || message.back() == '\t'))
        message.pop_back();
    // A code outside the system's table (some network codes under Wine) still gets a reason.
    if (message.empty())
        message = "Unknown error " + std::to_string(code);
    return message + " (os error " + std::to_string(code) + ")";
}

} // namespace zr::platform

#include "platform/system_error.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace zr::platform {

namespace {

// `message` without the trailing characters of `ending` (message tables end their texts with
// a line break).
std::string without_ending(std::string message, std::string_view ending) {
    while (!message.empty() && ending.find(message.back()) != std::string_view::npos)
        message.pop_back();
    return message;
}

} // namespace

std::string os_error_text(std::string message, int code) {
    message = without_ending(std::move(message), " \n\r\t");
    // A code outside the system's table (some network codes under Wine) still gets a reason.
    if (message.empty())
        message = "Unknown error " + std::to_string(code);
    return message + " (os error " + std::to_string(code) + ")";
}

std::string hresult_number(std::uint32_t result) {
    std::array<char, 16> number{};
    std::snprintf(number.data(), number.size(), "0x%08lX", static_cast<unsigned long>(result));
    return number.data();
}

std::string hresult_error_text(std::string message, std::uint32_t result) {
    const std::string code = "HRESULT " + hresult_number(result);
    message = without_ending(std::move(message), " \n\r\t.");
    return message.empty() ? code : message + " (" + code + ")";
}

} // namespace zr::platform

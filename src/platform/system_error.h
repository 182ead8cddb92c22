#pragma once

// Operating-system errors as values, and the text the user sees for them.

#include <cstdint>
#include <string>
#include <tl/expected.hpp>

namespace zr::platform {

// An operating-system error code (errno on POSIX, GetLastError() on Windows).
struct OsError {
    int code;
};

template <typename T> using OsResult = tl::expected<T, OsError>;

inline tl::unexpected<OsError> os_fail(int code) {
    return tl::unexpected<OsError>(OsError{code});
}

// The system's message for `code` followed by " (os error N)", e.g.
// "No such file or directory (os error 2)". Each system's unit only looks the message up.
std::string system_error_text(int code);
inline std::string system_error_text(OsError error) {
    return system_error_text(error.code);
}

// The form both systems share: `message` without its trailing white space (message tables end
// theirs with a line break), or "Unknown error N" when nothing is left, then " (os error N)".
std::string os_error_text(std::string message, int code);

// A failing COM call's code (an HRESULT; Windows only, but written alike everywhere) as eight
// hexadecimal digits, "0x80070005".
std::string hresult_number(std::uint32_t result);

// The form of a failing COM call, like the one above: `message` without its trailing white
// space and full stop, then " (HRESULT 0x80070005)"; the code alone, "HRESULT 0x80070005",
// when nothing is left. platform/system_error_win32.h looks the message up.
std::string hresult_error_text(std::string message, std::uint32_t result);

} // namespace zr::platform

#pragma once

// The one form in which an operating-system error reaches the user: the system's message,
// then the code, as in "No such file or directory (os error 2)".

#include <string>

namespace zr {

// `message` without its trailing white space (system message tables end theirs with a line
// break), or "Unknown error N" when nothing is left, followed by " (os error N)".
std::string os_error_text(std::string message, int code);

} // namespace zr

#pragma once

// Decoding of a command's arguments from what the page sent.

#include "base/result.h"
#include "bridge/call.h"

#include <string>
#include <string_view>

namespace zr::bridge {

// The text argument `key` of `command`. Fails with the complete argument error, naming the
// key, the command and what was wrong: the key is missing (or the arguments are not an
// object), the call carried raw bytes, the arguments nested too deeply (NestedTooDeep), or
// the member is not a JSON string (the JSON reader's own description).
// Keys are exact and case-sensitive; other members are ignored.
Result<std::string> text_argument(const Arguments& arguments, std::string_view command,
                                  std::string_view key);

} // namespace zr::bridge

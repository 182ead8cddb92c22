#pragma once

// JSON text crossing the bridge: input read with its nesting bounded, and numbers written in
// their shortest form.

#include "base/result.h"
#include "bridge/call.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zr::bridge {

// How deeply containers may nest in a call read from outside, its envelope included. The
// page's arguments are flat; the bound only keeps hostile input from nesting so deeply that
// copying, printing or destroying the value exhausts the stack.
inline constexpr std::size_t k_max_input_depth = 64;

// Reads JSON text that came from outside (a page's call message, a zr-headless input line).
// A container that would open deeper than `max_depth` is not built: a too-deep marker stands
// in its place (see holds_too_deep), so that the rest of the call can still be read and
// answered. Fails with "<what>: " and the JSON reader's description when the text is not JSON.
Result<Json> parse_input_json(std::string_view text, std::string_view what,
                              std::size_t max_depth = k_max_input_depth);

// Whether parse_input_json left out a too-deep container anywhere in `value`.
bool holds_too_deep(const Json& value);

// The shortest JSON number that reads back as exactly `value`; a whole value keeps ".0"
// (100.0), and a value that is not finite is written as null.
std::string json_double(double value);

} // namespace zr::bridge

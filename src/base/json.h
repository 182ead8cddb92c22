#pragma once

// JSON text in one place: the one reader of JSON that comes from outside (a page's call, a
// zr-headless line, a settings file), which refuses what is too deep or holds a NUL byte where
// it reads, and the one printer of numbers in their shortest form.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace zr {

// Why JSON text was refused, with the JSON reader's description of it (no lead-in).
struct JsonRefusal {
    enum class Kind {
        NotJson, // malformed, or holding a NUL byte
        TooDeep, // a container nests more deeply than the bound allows
    };
    Kind kind;
    std::string text;
};

template <typename Value> using JsonRead = tl::expected<Value, JsonRefusal>;

// Reads one JSON value (nlohmann::json or nlohmann::ordered_json), white space around it
// allowed. Refuses text that is not JSON, holds a NUL byte (which the library would take for
// the end of the text) or opens a container inside `max_depth` others. Nothing deeper than
// the bound is ever built, and the library reads without recursion, so no input can exhaust
// the stack. A key given twice keeps its last value, as in the library's document model.
template <typename Value> JsonRead<Value> read_json(std::string_view text, std::size_t max_depth);

// A value read with read_json_members: when it is an object, the members whose values nested
// too deeply are left out of it and named in `too_deep`.
template <typename Value> struct JsonMembers {
    Value value;
    std::vector<std::string> too_deep;
};

// As read_json, except that when the value is an object a container too deep refuses only the
// top-level member it lies in, so that the rest of the object (a call's id and name) can still
// be used. The object counts as one of the `max_depth` levels.
template <typename Value>
JsonRead<JsonMembers<Value>> read_json_members(std::string_view text, std::size_t max_depth);

// The shortest JSON number that reads back as exactly `value`; a whole value keeps ".0"
// (100.0), so that it reads back as a non-integer number, and a value that is not finite is
// written as null.
std::string json_double(double value);

extern template JsonRead<nlohmann::json> read_json(std::string_view, std::size_t);
extern template JsonRead<nlohmann::ordered_json> read_json(std::string_view, std::size_t);
extern template JsonRead<JsonMembers<nlohmann::json>> read_json_members(std::string_view,
                                                                        std::size_t);
extern template JsonRead<JsonMembers<nlohmann::ordered_json>> read_json_members(std::string_view,
                                                                                std::size_t);

} // namespace zr

#pragma once

// What travels between the page and native code, independent of any transport: a call
// with its arguments and the means to answer it, and events broadcast to the page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zr::bridge {

// JSON values keep their members in insertion order, so that records go to the page with
// their keys in the documented order.
using Json = nlohmann::ordered_json;

// How deeply containers may nest in a call read from outside, its envelope included. The
// page's arguments are flat; the bound only keeps hostile input from nesting so deeply that
// copying, printing or destroying the value exhausts the stack.
inline constexpr std::size_t k_max_input_depth = 64;

// A call may carry raw bytes instead of JSON arguments.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

// Arguments that nested deeper than k_max_input_depth: the envelope's reader refused them and
// kept nothing of them, so a command that needs any member refuses the call, and one that
// takes no arguments still runs.
struct NestedTooDeep {};

using Arguments = std::variant<Json, RawBytes, NestedTooDeep>;

// Exactly one answer per call: success or failure, each carrying a JSON value.
struct Answer {
    enum class Kind { Success, Failure };
    Kind kind;
    Json value;

    static Answer success(Json value) { return {Kind::Success, std::move(value)}; }
    static Answer failure(Json value) { return {Kind::Failure, std::move(value)}; }
};

// Carries the answer of one call back to its caller. May be called from any thread.
using Responder = std::function<void(Answer)>;

struct Call {
    std::string name;
    Arguments arguments;
    Responder respond;
};

// Broadcasts named events to the page. Thread-safe; events sent one after another from one
// thread arrive in that order. A failure to deliver is the sink's own business: senders
// never learn of it.
class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is the serialised payload, delivered to the page byte for byte.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

} // namespace zr::bridge

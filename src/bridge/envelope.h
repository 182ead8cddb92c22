#pragma once

// The bridge's wire format, read and written here only: numbered calls coming in, replies and
// event batches going out. The page and zr-headless speak two dialects of it, which differ in
// the key that names the command and in what an id may be; both are read by the one decoder.

#include "base/result.h"
#include "bridge/call.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zr::bridge {

// Who wrote a call envelope. The page sends {"id": number, "name": ...} and acknowledges event
// batches; a zr-headless input line sends {"id": any JSON, "cmd": ...}.
enum class Dialect { Page, Headless };

// A call as its envelope carried it, before it has a means to answer.
struct CallEnvelope {
    std::string name;
    Arguments arguments;
};

// The page's word that it has run the last event batch it was sent: {"delivered": true}.
struct BatchDelivered {};

// A new document's word that its bridge script runs and takes batches: {"ready": true}.
struct PageReady {};

// What a page's envelope may hold besides a call.
using IncomingContent = std::variant<CallEnvelope, BatchDelivered, PageReady>;

// What one incoming envelope held.
struct Incoming {
    // The call's id as given, for its reply; null when there was none or it was unreadable.
    Json id;
    // The call, acknowledgement or readiness, or the text saying why the envelope is none.
    Result<IncomingContent> content;
};

// Reads one envelope: {"id": N, NAME_KEY: text, "args": any JSON} (absent "args" is an empty
// object) or {"id": N, NAME_KEY: text, "raw": canonical Base64}, NAME_KEY being "name" for the
// page and "cmd" for zr-headless; in the page dialect also {"delivered": true} and
// {"ready": true}. The id is
// optional; the page's must be a number. Containers nest at most k_max_input_depth levels,
// the envelope included: a member nested deeper is refused alone (an id is then no id, a
// name or raw bytes no text, arguments NestedTooDeep).
Incoming decode_incoming(std::string_view text, Dialect dialect);

// The reply to one call: {"id": id, "ok": value} or {"id": id, "err": value}.
std::string encode_reply(const Json& id, const Answer& answer);

// One batch of events: {"events": [[name, payload text], ...]}; each payload is carried as the
// exact text it was emitted with.
std::string encode_event_batch(std::span<const std::pair<std::string, std::string>> events);

} // namespace zr::bridge

#pragma once

// The page's side of the bridge and the messages that cross it, free of any toolkit: the
// script the shell injects before any page script runs, the decoding of the page's call
// messages, and the encoding of answers and event batches going back.

#include "base/result.h"
#include "bridge/call.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zr::shell {

// The script that defines window.__ZR_SHELL__ = {invoke, listen}. It posts each call to the
// message handler named k_message_handler and receives event batches through
// window.__ZR_SHELL_DELIVER__(batch).
std::string_view bridge_script();

inline constexpr std::string_view k_message_handler = "zr";

// A call as the page sent it, before it has a means to answer.
struct PageCall {
    std::string name;
    bridge::Arguments arguments;
};

// Decodes one message: a JSON object {"name": text, "args": any JSON} (missing "args" is an
// empty object) or {"name": text, "raw": Base64 bytes}. Fails with a text saying what is wrong.
Result<PageCall> decode_page_call(std::string_view message);

// The text the page's pending promise receives: {"ok": value} or {"err": value}.
std::string encode_answer(const bridge::Answer& answer);

// One batch of events for __ZR_SHELL_DELIVER__: a JSON array of [name, payload text] pairs;
// each payload is carried as the exact text it was emitted with.
std::string encode_event_batch(std::span<const std::pair<std::string, std::string>> events);

} // namespace zr::shell

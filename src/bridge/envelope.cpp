#include "bridge/envelope.h"

#include "base/base64.h"
#include "base/json.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace zr::bridge {
namespace {

// How each dialect names its parts and words its refusals. The texts are those each side has
// always given: zr-headless callers match on them.
struct DialectTexts {
    const char* name_key;
    bool numeric_id;
    bool acknowledges;
    std::string_view not_json; // the lead-in before the JSON reader's own description
    std::string_view no_name;
    std::string_view raw_not_text;
    std::string_view raw_not_base64;
    std::string_view id_not_number;
    std::string_view bad_acknowledgement;
    std::string_view bad_readiness;
};

constexpr DialectTexts k_page{
    "name",
    true,
    true,
    "malformed bridge message",
    "malformed bridge message: no call name",
    "malformed bridge message: the raw bytes are not text",
    "malformed bridge message: the raw bytes are not Base64",
    "malformed bridge message: the call id is not a number",
    "malformed bridge message: \"delivered\" must be true",
    "malformed bridge message: \"ready\" must be true",
};

constexpr DialectTexts k_headless{
    "cmd",
    false,
    false,
    "the line is not JSON",
    "a call is a JSON object with a string \"cmd\"",
    "\"raw\" must be Base64 text",
    "\"raw\" is not canonical Base64",
    "",
    "",
    "",
};

std::string dump(const Json& value) {
    // Invalid UTF-8 cannot come from JSON text, but a native value may carry it: it is written
    // with U+FFFD rather than refused, so that every answer still reaches its caller.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The members of an envelope object, with those its reader left out for nesting too deeply.
struct Members {
    Json& value;
    const std::vector<std::string>& too_deep;

    bool refused(std::string_view key) const {
        return std::find(too_deep.begin(), too_deep.end(), key) != too_deep.end();
    }
};

Result<IncomingContent> read_content(const Members& members, const DialectTexts& texts) {
    Json& value = members.value;
    if (texts.acknowledges && (value.contains("delivered") || members.refused("delivered"))) {
        if (members.refused("delivered") || value["delivered"] != true)
            return fail(std::string(texts.bad_acknowledgement));
        return BatchDelivered{};
    }
    if (texts.acknowledges && (value.contains("ready") || members.refused("ready"))) {
        if (members.refused("ready") || value["ready"] != true)
            return fail(std::string(texts.bad_readiness));
        return PageReady{};
    }
    // A name or raw bytes nested too deeply are no text.
    auto name = value.find(texts.name_key);
    if (name == value.end() || !name->is_string())
        return fail(std::string(texts.no_name));
    CallEnvelope call{name->get<std::string>(), Json::object()};
    if (members.refused("raw"))
        return fail(std::string(texts.raw_not_text));
    if (auto raw = value.find("raw"); raw != value.end()) {
        if (!raw->is_string())
            return fail(std::string(texts.raw_not_text));
        // The page encodes with btoa, which always gives canonical Base64.
        auto bytes = decode_base64_strict(raw->get_ref<const std::string&>());
        if (!bytes)
            return fail(std::string(texts.raw_not_base64));
        call.arguments = RawBytes{std::move(*bytes)};
    } else if (members.refused("args")) {
        call.arguments = NestedTooDeep{};
    } else if (auto args = value.find("args"); args != value.end()) {
        call.arguments = std::move(*args);
    }
    return call;
}

// The envelope's JSON, its members nesting at most k_max_input_depth levels with the envelope.
// Out of memory while reading refuses the text like any other reading failure.
JsonRead<JsonMembers<Json>> read_envelope(std::string_view text) {
    try {
        return read_json_members<Json>(text, k_max_input_depth);
    } catch (const std::exception& error) {
        return tl::unexpected(JsonRefusal{JsonRefusal::Kind::NotJson, error.what()});
    }
}

} // namespace

Incoming decode_incoming(std::string_view text, Dialect dialect) {
    const DialectTexts& texts = dialect == Dialect::Page ? k_page : k_headless;
    Incoming incoming{nullptr, {}};
    try {
        auto read = read_envelope(text);
        if (!read) {
            // Only a value that is no object is refused whole for its depth.
            incoming.content = fail(read.error().kind == JsonRefusal::Kind::TooDeep
                                        ? std::string(texts.no_name)
                                        : std::string(texts.not_json) + ": " + read.error().text);
            return incoming;
        }
        Json& value = read->value;
        if (!value.is_object()) {
            incoming.content = fail(std::string(texts.no_name));
            return incoming;
        }
        // The id is read first, so that a refusal still reaches the call it belongs to. An id
        // nested too deeply was left out: such a call has none.
        if (auto id = value.find("id"); id != value.end()) {
            if (texts.numeric_id && !id->is_number()) {
                incoming.content = fail(std::string(texts.id_not_number));
                return incoming;
            }
            incoming.id = *id;
        }
        incoming.content = read_content({value, read->too_deep}, texts);
    } catch (const Json::exception& error) {
        incoming.content = fail(std::string(texts.not_json) + ": " + error.what());
    }
    return incoming;
}

std::string encode_reply(const Json& id, const Answer& answer) {
    Json envelope = Json::object();
    envelope["id"] = id;
    envelope[answer.kind == Answer::Kind::Success ? "ok" : "err"] = answer.value;
    return dump(envelope);
}

std::string encode_event_batch(std::span<const std::pair<std::string, std::string>> events) {
    Json batch = Json::array();
    for (const auto& [name, payload] : events)
        batch.push_back(Json::array({name, payload}));
    Json envelope = Json::object();
    envelope["events"] = std::move(batch);
    return dump(envelope);
}

} // namespace zr::bridge

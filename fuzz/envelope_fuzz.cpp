// The bridge's envelope reader, with the dialect from the fuzzer: "P" or "H", then the text of
// one message from the page or one zr-headless line. What it reads must agree with what the
// JSON library's document model says the text holds, a member nested past the bound being
// refused alone; a refusal must carry its dialect's wording, and the id must survive into the
// reply envelope.

#include "base/base64.h"
#include "bridge/envelope.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

using zr::bridge::Dialect;
using zr::bridge::Json;

[[noreturn]] void broken(const char* property, std::string_view text, std::string_view detail) {
    std::fprintf(stderr, "envelope property broken: %s\ntext: %.*s\ndetail: %.*s\n", property,
                 static_cast<int>(text.size()), text.data(), static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// The envelope as the document model reads it, with the levels each top-level member's last
// value reaches (the envelope's own level included), as the model's parser counts them.
struct Envelope {
    Json value;
    std::map<std::string, std::size_t> levels;
};

// Refused where the envelope's reader must refuse the text whole: not JSON, a NUL byte (which
// the model takes for the end of the text), or no object.
std::optional<Envelope> oracle(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    Envelope envelope;
    std::string member;
    auto count = [&](int around, Json::parse_event_t event, Json& parsed) {
        const auto depth = static_cast<std::size_t>(around);
        if (event == Json::parse_event_t::key && depth == 1) {
            member = parsed.get<std::string>();
            envelope.levels[member] = 1; // a key given again starts afresh
        } else if ((event == Json::parse_event_t::object_start ||
                    event == Json::parse_event_t::array_start) &&
                   depth >= 1) {
            envelope.levels[member] = std::max(envelope.levels[member], depth + 1);
        }
        return true;
    };
    envelope.value = Json::parse(text, count, false);
    if (!envelope.value.is_object())
        return std::nullopt;
    return envelope;
}

// The member `key` of the envelope when it is there within the bound.
const Json* within_bound(const Envelope& envelope, const char* key) {
    const auto member = envelope.value.find(key);
    if (member == envelope.value.end() || envelope.levels.at(key) > zr::bridge::k_max_input_depth)
        return nullptr;
    return &*member;
}

bool worded_for(Dialect dialect, std::string_view error) {
    if (dialect == Dialect::Page)
        return error.starts_with("malformed bridge message: ");
    return error.starts_with("the line is not JSON: ") ||
           error == "a call is a JSON object with a string \"cmd\"" ||
           error == "\"raw\" must be Base64 text" || error == "\"raw\" is not canonical Base64";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Dialect dialect = data[0] == 'H' ? Dialect::Headless : Dialect::Page;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* name_key = dialect == Dialect::Page ? "name" : "cmd";

    auto incoming = zr::bridge::decode_incoming(text, dialect);
    if (dialect == Dialect::Page && !incoming.id.is_null() && !incoming.id.is_number())
        broken("a page id that is not a number", text, incoming.id.dump());

    // The reply goes back under the id the call came with, readable as JSON.
    const auto reply =
        Json::parse(zr::bridge::encode_reply(incoming.id, zr::bridge::Answer::success(nullptr)),
                    nullptr, false);
    if (reply.is_discarded() || reply.at("id") != incoming.id)
        broken("the reply does not carry the id", text, incoming.id.dump());

    const auto envelope = oracle(text);
    // The id goes back with the answer wherever the envelope held a readable one.
    const Json* id = envelope ? within_bound(*envelope, "id") : nullptr;
    const bool id_kept = id != nullptr && (dialect == Dialect::Headless || id->is_number());
    if (incoming.id != (id_kept ? *id : Json()))
        broken("an id other than the envelope's", text, incoming.id.dump());
    if (!incoming.content) {
        if (!worded_for(dialect, incoming.content.error()))
            broken("a refusal in another wording", text, incoming.content.error());
        return 0;
    }
    if (!envelope)
        broken("read a message from what is no JSON object", text, "");
    const Json& value = envelope->value;
    if (std::holds_alternative<zr::bridge::BatchDelivered>(*incoming.content)) {
        const Json* delivered = within_bound(*envelope, "delivered");
        if (dialect != Dialect::Page || delivered == nullptr || *delivered != true)
            broken("an acknowledgement that says nothing of the kind", text, "");
        return 0;
    }
    if (std::holds_alternative<zr::bridge::PageReady>(*incoming.content)) {
        const Json* ready = within_bound(*envelope, "ready");
        if (dialect != Dialect::Page || value.contains("delivered") || ready == nullptr ||
            *ready != true)
            broken("a readiness that says nothing of the kind", text, "");
        return 0;
    }
    const auto& call = std::get<zr::bridge::CallEnvelope>(*incoming.content);
    const Json* name = within_bound(*envelope, name_key);
    if (name == nullptr || !name->is_string() || *name != call.name)
        broken("a call name the message does not hold", text, call.name);
    if (value.contains("raw")) {
        const Json* raw = within_bound(*envelope, "raw");
        const auto* bytes = std::get_if<zr::bridge::RawBytes>(&call.arguments);
        if (bytes == nullptr || raw == nullptr || !raw->is_string() ||
            zr::encode_base64(bytes->bytes) != raw->get_ref<const std::string&>())
            broken("raw bytes that are not the message's canonical Base64", text, "");
        return 0;
    }
    if (value.contains("args") && within_bound(*envelope, "args") == nullptr) {
        if (!std::holds_alternative<zr::bridge::NestedTooDeep>(call.arguments))
            broken("arguments past the bound that were not refused", text, "");
        return 0;
    }
    const auto* arguments = std::get_if<Json>(&call.arguments);
    const Json expected = value.contains("args") ? value.at("args") : Json::object();
    if (arguments == nullptr || *arguments != expected)
        broken("arguments other than the message's", text, "");
    return 0;
}

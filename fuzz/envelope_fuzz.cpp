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

std::size_t depth(const Json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& member : value)
            deepest = std::max(deepest, depth(member));
        ++deepest;
    }
    return deepest;
}

// The text as the document model reads it, refused where the envelope's reader must refuse it
// whole: not JSON, a NUL byte (which the model takes for the end of the text), or no object.
Json oracle(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return Json::value_t::discarded;
    auto value = Json::parse(text, nullptr, false);
    if (!value.is_object())
        return Json::value_t::discarded;
    return value;
}

// Whether the member `key` of the envelope `value` is there within the bound, the envelope
// being one of its levels.
const Json* within_bound(const Json& value, const char* key) {
    const auto member = value.find(key);
    if (member == value.end() || 1 + depth(*member) > zr::bridge::k_max_input_depth)
        return nullptr;
    return &*member;
}

bool worded_for(Dialect dialect, std::string_view error) {
    if (dialect == Dialect::page)
        return error.starts_with("malformed bridge message: ");
    return error.starts_with("the line is not JSON: ") ||
           error == "a call is a JSON object with a string \"cmd\"" ||
           error == "\"raw\" must be Base64 text" || error == "\"raw\" is not canonical Base64";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Dialect dialect = data[0] == 'H' ? Dialect::headless : Dialect::page;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* name_key = dialect == Dialect::page ? "name" : "cmd";

    auto incoming = zr::bridge::decode_incoming(text, dialect);
    if (dialect == Dialect::page && !incoming.id.is_null() && !incoming.id.is_number())
        broken("a page id that is not a number", text, incoming.id.dump());

    // The reply goes back under the id the call came with, readable as JSON.
    const auto reply =
        Json::parse(zr::bridge::encode_reply(incoming.id, zr::bridge::Answer::success(nullptr)),
                    nullptr, false);
    if (reply.is_discarded() || reply.at("id") != incoming.id)
        broken("the reply does not carry the id", text, incoming.id.dump());

    const Json value = oracle(text);
    // The id goes back with the answer wherever the envelope held a readable one.
    const Json* id = value.is_discarded() ? nullptr : within_bound(value, "id");
    const bool id_kept = id != nullptr && (dialect == Dialect::headless || id->is_number());
    if (incoming.id != (id_kept ? *id : Json()))
        broken("an id other than the envelope's", text, incoming.id.dump());
    if (!incoming.content) {
        if (!worded_for(dialect, incoming.content.error()))
            broken("a refusal in another wording", text, incoming.content.error());
        return 0;
    }
    if (value.is_discarded())
        broken("read a message from what is no JSON object", text, "");
    if (std::holds_alternative<zr::bridge::BatchDelivered>(*incoming.content)) {
        const Json* delivered = within_bound(value, "delivered");
        if (dialect != Dialect::page || delivered == nullptr || *delivered != true)
            broken("an acknowledgement that says nothing of the kind", text, "");
        return 0;
    }
    const auto& call = std::get<zr::bridge::CallEnvelope>(*incoming.content);
    const Json* name = within_bound(value, name_key);
    if (name == nullptr || !name->is_string() || *name != call.name)
        broken("a call name the message does not hold", text, call.name);
    if (value.contains("raw")) {
        const Json* raw = within_bound(value, "raw");
        const auto* bytes = std::get_if<zr::bridge::RawBytes>(&call.arguments);
        if (bytes == nullptr || raw == nullptr || !raw->is_string() ||
            zr::encode_base64(bytes->bytes) != raw->get_ref<const std::string&>())
            broken("raw bytes that are not the message's canonical Base64", text, "");
        return 0;
    }
    if (value.contains("args") && within_bound(value, "args") == nullptr) {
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

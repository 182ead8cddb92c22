// The bridge's envelope reader, with the dialect from the fuzzer: "P" or "H", then the text of
// one message from the page or one zr-headless line. What it reads must agree with what the
// bounded JSON reader says the text holds, a refusal must carry its dialect's wording, and the
// id must survive into the reply envelope.

#include "base/base64.h"
#include "bridge/envelope.h"
#include "bridge/json_text.h"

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

    auto value = zr::bridge::parse_input_json(text, "oracle");
    if (!incoming.content) {
        if (!worded_for(dialect, incoming.content.error()))
            broken("a refusal in another wording", text, incoming.content.error());
        return 0;
    }
    if (!value || !value->is_object())
        broken("read a message from what is no JSON object", text, "");
    if (std::holds_alternative<zr::bridge::BatchDelivered>(*incoming.content)) {
        if (dialect != Dialect::Page || value->value("delivered", Json()) != true)
            broken("an acknowledgement that says nothing of the kind", text, "");
        return 0;
    }
    const auto& call = std::get<zr::bridge::CallEnvelope>(*incoming.content);
    const auto name = value->find(name_key);
    if (name == value->end() || !name->is_string() || *name != call.name)
        broken("a call name the message does not hold", text, call.name);
    if (auto raw = value->find("raw"); raw != value->end()) {
        const auto* bytes = std::get_if<zr::bridge::RawBytes>(&call.arguments);
        if (bytes == nullptr || !raw->is_string() ||
            zr::encode_base64(bytes->bytes) != raw->get_ref<const std::string&>())
            broken("raw bytes that are not the message's canonical Base64", text, "");
        return 0;
    }
    const auto* arguments = std::get_if<Json>(&call.arguments);
    const auto args = value->find("args");
    const Json expected = args == value->end() ? Json::object() : *args;
    if (arguments == nullptr || *arguments != expected)
        broken("arguments other than the message's", text, "");
    return 0;
}

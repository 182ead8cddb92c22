// The bridge's argument decoding, with the command name, the key and the arguments from the
// fuzzer: "<command>\n<key>\n<arguments>". Arguments that are JSON are decoded as a JSON call;
// the same bytes also go in as a raw-bytes call, and the call is also made with arguments
// refused for their depth. The answer must match what a plain walk over the members says, and
// every failure must carry the complete argument error.

#include "bridge/arguments.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zr::bridge::Arguments;
using zr::bridge::Json;
using zr::bridge::RawBytes;

struct Input {
    std::string_view command;
    std::string_view key;
    std::string_view arguments;
};

[[noreturn]] void broken(const char* property, const Input& input, std::string_view answer) {
    std::fprintf(stderr,
                 "arguments property broken: %s\ncommand: %.*s\nkey: %.*s\narguments: %.*s\n"
                 "answer: %.*s\n",
                 property, static_cast<int>(input.command.size()), input.command.data(),
                 static_cast<int>(input.key.size()), input.key.data(),
                 static_cast<int>(input.arguments.size()), input.arguments.data(),
                 static_cast<int>(answer.size()), answer.data());
    std::abort();
}

// Splits off the text before the next line break; without one, `fallback` stands in and the
// input stays whole.
std::string_view take_line(std::string_view& rest, std::string_view fallback) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos)
        return fallback;
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Every failure names the key and the command the same way, before the detail.
void check_failure_text(const Input& input, std::string_view error) {
    std::string lead = "invalid argument ";
    lead.append(input.key).append(" of command ").append(input.command).append(": ");
    if (!error.starts_with(lead))
        broken("a failure without the argument error's lead-in", input, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    Input input;
    input.command = take_line(rest, "start_install");
    input.key = take_line(rest, "installPath");
    input.arguments = rest;

    // Raw bytes never carry a text argument.
    const Arguments raw =
        RawBytes{std::vector<std::uint8_t>(input.arguments.begin(), input.arguments.end())};
    const auto from_raw = zr::bridge::text_argument(raw, input.command, input.key);
    if (from_raw)
        broken("raw bytes gave a text argument", input, *from_raw);
    check_failure_text(input, from_raw.error());
    if (!contains(from_raw.error(), "raw bytes"))
        broken("the raw-bytes failure does not say so", input, from_raw.error());

    // Arguments the envelope's reader refused for their depth never carry a text either.
    const auto from_deep =
        zr::bridge::text_argument(zr::bridge::NestedTooDeep{}, input.command, input.key);
    if (from_deep)
        broken("arguments refused for their depth gave a text argument", input, *from_deep);
    check_failure_text(input, from_deep.error());
    if (!contains(from_deep.error(), "are nested deeper than"))
        broken("the depth failure does not say so", input, from_deep.error());

    Json json = Json::parse(input.arguments, nullptr, false);
    if (json.is_discarded())
        return 0;

    // The member the call should use, found by walking every member. A key the page sends
    // twice keeps the value the JSON reader kept.
    const Json* member = nullptr;
    if (json.is_object()) {
        for (const auto& [name, value] : json.items()) {
            if (name == input.key)
                member = &value;
        }
    }

    const Arguments arguments = json;
    const auto answer = zr::bridge::text_argument(arguments, input.command, input.key);
    if (member != nullptr && member->is_string()) {
        if (!answer)
            broken("refused a text member", input, answer.error());
        if (*answer != member->get_ref<const std::string&>())
            broken("answered a different text than the member holds", input, *answer);
        return 0;
    }
    if (answer)
        broken("answered a text where there is none", input, *answer);
    check_failure_text(input, answer.error());
    if (member == nullptr && !contains(answer.error(), "missing the required key"))
        broken("a missing key is not reported as missing", input, answer.error());
    if (member != nullptr && !contains(answer.error(), "type must be string"))
        broken("a member of the wrong type is not reported as such", input, answer.error());
    return 0;
}

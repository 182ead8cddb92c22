#include "bridge/arguments.h"

#include <variant>

namespace zr::bridge {

namespace {

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view detail) {
    std::string text = "invalid argument ";
    text.append(key).append(" of command ").append(command).append(": ").append(detail);
    return text;
}

} // namespace

Result<std::string> text_argument(const Arguments& arguments, std::string_view command,
                                  std::string_view key) {
    if (std::holds_alternative<RawBytes>(arguments)) {
        std::string detail = "the command ";
        detail.append(command).append(" received raw bytes, but its key ").append(key);
        detail.append(" needs JSON arguments");
        return fail(argument_error(command, key, detail));
    }

    // The envelope's reader refused arguments nested beyond its bound, so the call cannot be
    // taken as the page meant it, whichever member went too deep.
    const auto* json = std::get_if<Json>(&arguments);
    if (json == nullptr) {
        std::string detail = "the arguments of the command ";
        detail.append(command).append(" are nested deeper than ");
        detail.append(std::to_string(k_max_input_depth)).append(" levels");
        return fail(argument_error(command, key, detail));
    }

    const auto member = json->is_object() ? json->find(std::string(key)) : json->end();
    if (member == json->end()) {
        std::string detail = "the command ";
        detail.append(command).append(" is missing the required key ").append(key);
        return fail(argument_error(command, key, detail));
    }

    try {
        return member->get<std::string>();
    } catch (const nlohmann::json::exception& mismatch) {
        return fail(argument_error(command, key, mismatch.what()));
    }
}

} // namespace zr::bridge

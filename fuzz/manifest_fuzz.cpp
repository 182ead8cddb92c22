// The manifest reader against the whole of its contract: where the JSON library's document
// model can read a body, the reader accepts exactly the bodies that hold a manifest by that
// model, with the same record; the record's own JSON form reads back as the same record.
// The document model refuses some well-formed JSON that the reader takes in ignored keys (a
// number beyond a double, a lone surrogate escape): there the reader may accept only a body
// that the model reads once those are made harmless. Everything else must be refused without
// a crash.

#include "release/manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using zr::release::Release;

[[noreturn]] void broken(const char* property, std::string_view body) {
    std::fprintf(stderr, "manifest property broken: %s\ninput: %.*s\n", property,
                 static_cast<int>(body.size()), body.data());
    std::abort();
}

bool same(const Release& a, const Release& b) {
    return a.version == b.version && a.size == b.size && a.signature == b.signature;
}

// Counts the keys of the top-level object, duplicates included, which the document model
// folds together.
std::size_t top_level_keys(std::string_view body) {
    std::size_t keys = 0;
    auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1)
            ++keys;
        return true;
    };
    (void)nlohmann::json::parse(body, count, false);
    return keys;
}

// What the manifest reader should make of `body`, worked out independently on the JSON
// library's document model.
std::optional<Release> expected_release(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // The document model stops at a NUL byte as if the input ended there; JSON text holds
    // none, so any makes the body unreadable.
    if (body.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    const nlohmann::json *version = nullptr, *size = nullptr, *signature = nullptr;
    if (document.is_object()) {
        if (top_level_keys(body) != document.size())
            return std::nullopt; // a key given twice
        auto field = [&](const char* key) -> const nlohmann::json* {
            auto found = document.find(key);
            return found == document.end() ? nullptr : &*found;
        };
        version = field("version");
        size = field("size");
        signature = field("signature");
    } else if (document.is_array() && document.size() == 3) {
        version = &document[0];
        size = &document[1];
        signature = &document[2];
    } else {
        return std::nullopt;
    }
    if (version == nullptr || !version->is_string() || size == nullptr ||
        !size->is_number_unsigned() || signature == nullptr || !signature->is_string())
        return std::nullopt;
    return Release{version->get<std::string>(), size->get<std::uint64_t>(),
                   signature->get<std::string>()};
}

// The length of the JSON number at the start of `text` (-? int frac? exp?), 0 when none is.
std::size_t number_length(std::string_view text) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at > from;
    };
    if (at < text.size() && text[at] == '-')
        ++at;
    if (at < text.size() && text[at] == '0')
        ++at;
    else if (!digits())
        return 0;
    if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
        ++at;
        digits();
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9') {
            at = exponent;
            digits();
        }
    }
    return at;
}

// Whether `text` starts with \uD800 to \uDFFF, in either case.
bool surrogate_escape(std::string_view text) {
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    return text.size() >= 6 && text.starts_with("\\u") && (text[2] == 'd' || text[2] == 'D') &&
           std::string_view("89abcdefABCDEF").find(text[3]) != std::string_view::npos &&
           hex(text[4]) && hex(text[5]);
}

// `body` with what the document model refuses although JSON allows it made harmless, and
// nothing else changed: each \u escape of a surrogate becomes \u0041, and each number outside
// strings one of the same form (its sign, a fraction and an exponent kept as such) that any
// double holds. The result is JSON exactly when `body` is, so the model must read it wherever the
// reader accepts `body`.
std::string without_what_the_model_refuses(std::string_view body) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (in_string) {
            if (surrogate_escape(body.substr(i))) {
                out += "\\u0041";
                i += 6;
                continue;
            }
            if (c == '\\' && i + 1 < body.size()) {
                out += body.substr(i, 2); // the escaped character, whatever it is
                i += 2;
                continue;
            }
            in_string = c != '"';
            out += c;
            ++i;
            continue;
        }
        if (c == '"')
            in_string = true;
        if (const std::size_t length = number_length(body.substr(i)); length > 0) {
            const std::string_view number = body.substr(i, length);
            const bool fraction = number.find('.') != std::string_view::npos;
            const bool exponent = number.find_first_of("eE") != std::string_view::npos;
            if (number.starts_with('-'))
                out += '-'; // so that "--1" stays what it is
            out += exponent ? "0e0" : fraction ? "0.0" : "0";
            i += length;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto release = zr::release::parse_manifest(body);
    const auto expected = expected_release(body);

    const bool model_reads = !nlohmann::json::parse(body, nullptr, false).is_discarded();
    if (model_reads || !release) {
        if (release.has_value() != expected.has_value())
            broken(release ? "accepted what the document model refuses"
                           : "refused a readable manifest",
                   body);
    } else if (nlohmann::json::parse(without_what_the_model_refuses(body), nullptr, false)
                   .is_discarded()) {
        broken("accepted a body the document model refuses for no reason of JSON", body);
    }
    if (!release)
        return 0;
    if (expected && !same(*release, *expected))
        broken("the record differs from the document's fields", body);

    // The record's JSON form is itself a manifest, and reads back as the same record.
    std::string again;
    try {
        again = zr::release::release_to_json(*release).dump();
    } catch (const nlohmann::json::exception&) {
        broken("an accepted record cannot be serialised", body);
    }
    const auto reread = zr::release::parse_manifest(again);
    if (!reread || !same(*reread, *release))
        broken("release_to_json does not read back as the same record", body);
    return 0;
}

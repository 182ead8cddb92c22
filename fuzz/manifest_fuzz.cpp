// The manifest reader against the whole of its contract: where the JSON library's document
// model can read a body, the reader accepts exactly the bodies that hold a manifest by that
// model, with the same record; the record's own JSON form reads back as the same record.
// The document model refuses some well-formed JSON that the reader takes in ignored keys (a
// number beyond a double, a lone surrogate escape): there the reader may accept only a body
// that holds such a thing. Everything else must be refused without a crash.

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

// Whether `body` holds, outside or inside strings, something the document model refuses
// although JSON allows it: a \u escape of a surrogate, or a number with an exponent or more
// digits than a double keeps apart from infinity.
bool holds_what_the_model_refuses(std::string_view body) {
    bool in_string = false;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\') {
                if (i + 2 < body.size() && body[i + 1] == 'u' &&
                    (body[i + 2] == 'd' || body[i + 2] == 'D'))
                    return true;
                ++i; // the escaped character
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"')
            in_string = true;
        if (c == 'e' || c == 'E')
            return true; // in a number, or in a literal, which the model reads alike anyway
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 300)
            return true;
    }
    return false;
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
    } else if (!holds_what_the_model_refuses(body)) {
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

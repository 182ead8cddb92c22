// The manifest reader against the whole of its contract: whatever it accepts is a well-formed
// JSON document holding exactly the record it returns, and the record's own JSON form reads
// back as the same record. Everything else must be refused without a crash.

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto release = zr::release::parse_manifest(body);
    const auto expected = expected_release(body);

    if (release.has_value() != expected.has_value())
        broken(release ? "accepted what the document model refuses" : "refused a readable manifest",
               body);
    if (!release)
        return 0;
    if (!same(*release, *expected))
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

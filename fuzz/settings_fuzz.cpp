// The settings reader and writer: the reader accepts exactly the JSON objects the library's
// document model reads (valid UTF-8, one byte-order mark read as nothing, nesting at most 127
// deep); whatever it accepts, and whatever seeding makes of it, is written in a form that reads
// back as the same value and that writing again reproduces byte for byte.

#include "install/settings.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void broken(const char* property, std::string_view input, std::string_view text) {
    std::fprintf(stderr, "settings property broken: %s\ninput: %.*s\nwritten: %.*s\n", property,
                 static_cast<int>(input.size()), input.data(), static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

// Equality that, unlike the library's, tells a fraction from an integer and -0.0 from 0.0:
// the file must keep a number's kind. Signed and unsigned integers of one value are the same
// number (the reader picks by sign).
bool same(const zr::install::SettingsJson& a, const zr::install::SettingsJson& b) {
    if (a.is_number_float() || b.is_number_float())
        return a.is_number_float() && b.is_number_float() &&
               std::bit_cast<std::uint64_t>(a.get<double>()) ==
                   std::bit_cast<std::uint64_t>(b.get<double>());
    if (a.is_structured() || b.is_structured()) {
        if (a.type() != b.type() || a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if ((a.is_object() && i.key() != j.key()) || !same(*i, *j))
                return false;
        }
        return true;
    }
    return a == b;
}

std::size_t depth(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& member : value)
            deepest = std::max(deepest, depth(member));
        ++deepest;
    }
    return deepest;
}

// Whether the reader should accept `text`, judged on the JSON library's own document model.
bool readable(std::string_view text) {
    // One leading byte-order mark is read as nothing; the model would skip a second one.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (text.starts_with("\xEF\xBB\xBF"))
        return false;
    // The document model stops at a NUL byte as if the input ended there; JSON text holds
    // none, so any makes the file unreadable.
    if (text.find('\0') != std::string_view::npos)
        return false;
    const auto document = nlohmann::json::parse(text, nullptr, false);
    return !document.is_discarded() && document.is_object() && depth(document) <= 127;
}

void check_round_trip(const zr::install::SettingsJson& settings, std::string_view input) {
    const std::string written = zr::install::render_settings(settings);
    const auto reread = zr::install::parse_settings_object(written);
    if (!reread)
        broken("the written text does not read back", input, written);
    if (!same(*reread, settings))
        broken("the written text reads back as a different value", input, written);
    const std::string rewritten = zr::install::render_settings(*reread);
    if (rewritten != written)
        broken("writing after reading changes the text", input, rewritten);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto settings = zr::install::parse_settings_object(input);
    if (settings.has_value() != readable(input))
        broken(settings ? "accepted what the document model refuses" : "refused a readable object",
               input, {});
    if (!settings)
        return 0;
    if (!settings->is_object())
        broken("the reader returned something other than an object", input, {});

    check_round_trip(*settings, input);

    // Seeding keeps every key it finds apart from "game_dir", adds the missing ones, and its
    // result is written as stably as what was read. No "game.jar" exists below this folder.
    const auto seeded = zr::install::seeded_settings(*settings, "/nonexistent/zr-fuzz");
    for (const char* key :
         {"game_dir", "player_name", "ram", "java_path", "fullscreen", "width", "height",
          "auto_connect", "on_launch_action", "cdn_region", "cdn_pin_base"}) {
        if (!seeded.contains(key))
            broken("seeding left out a key", input, key);
    }
    for (const auto& [key, value] : settings->items()) {
        if (key != "game_dir" && !same(seeded.at(key), value))
            broken("seeding changed a key the user has", input, key);
    }
    check_round_trip(seeded, input);
    return 0;
}

// The settings reader and writer: whatever the reader accepts is written in a form that reads
// back as the same value and that writing again reproduces byte for byte.

#include "install/settings.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto settings = zr::install::parse_settings_object(input);
    if (!settings)
        return 0;
    if (!settings->is_object())
        broken("the reader returned something other than an object", input, {});

    const std::string written = zr::install::render_settings(*settings);
    const auto reread = zr::install::parse_settings_object(written);
    if (!reread)
        broken("the written text does not read back", input, written);
    if (!same(*reread, *settings))
        broken("the written text reads back as a different value", input, written);
    const std::string rewritten = zr::install::render_settings(*reread);
    if (rewritten != written)
        broken("writing after reading changes the text", input, rewritten);
    return 0;
}

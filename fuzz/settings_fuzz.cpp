// The settings reader and writer: whatever the reader accepts is written in a form that reads
// back as the same value and that writing again reproduces byte for byte.

#include "install/settings.h"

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
    if (*reread != *settings)
        broken("the written text reads back as a different value", input, written);
    const std::string rewritten = zr::install::render_settings(*reread);
    if (rewritten != written)
        broken("writing after reading changes the text", input, rewritten);
    return 0;
}

// The strict Base64 decoder, differentially against the encoder: a text decodes exactly when
// it is the encoding of some bytes, and then to those bytes. Also every byte string survives
// encoding and decoding.

#include "base/base64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void broken(const char* property, std::string_view input) {
    std::fprintf(stderr, "base64 property broken: %s\ninput (%zu bytes): %.*s\n", property,
                 input.size(), static_cast<int>(input.size()), input.data());
    std::abort();
}

// Whether `text` looks like canonical padded Base64, judged without decoding it: a multiple
// of four symbols of the alphabet, "=" only as the last one or two, and the bits the padding
// leaves unused zero.
bool canonical(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::string_view symbols = text.substr(0, text.size() - padding);
    if (symbols.find_first_not_of(alphabet) != std::string_view::npos)
        return false;
    if (padding == 0)
        return true;
    const std::size_t last = alphabet.find(symbols.back());
    return padding == 1 ? (last & 0x3) == 0 : (last & 0xF) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto decoded = zr::decode_base64_strict(text);
    if (decoded) {
        if (zr::encode_base64(*decoded) != text)
            broken("decoded a text that is not the encoding of its bytes", text);
        if (decoded->size() != text.size() / 4 * 3 - (text.ends_with("==")  ? 2
                                                      : text.ends_with('=') ? 1
                                                                            : 0))
            broken("decoded to the wrong number of bytes", text);
    }
    if (decoded.has_value() != canonical(text))
        broken(decoded ? "accepted a text that is not canonical Base64"
                       : "refused canonical Base64",
               text);

    // The same input as bytes: encoding is canonical and decodes back to them.
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string encoded = zr::encode_base64(bytes);
    if (!canonical(encoded))
        broken("the encoder wrote a text that is not canonical Base64", text);
    const auto round_trip = zr::decode_base64_strict(encoded);
    if (!round_trip ||
        !std::equal(round_trip->begin(), round_trip->end(), bytes.begin(), bytes.end()))
        broken("bytes do not survive encoding and decoding", text);
    return 0;
}

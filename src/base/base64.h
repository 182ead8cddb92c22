#pragma once

// Base64 as the release texts and the bridge use it: the standard alphabet of RFC 4648
// section 4 with "=" padding, read only in its one canonical form.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// Decodes canonical standard Base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /,
// length a multiple of 4, "=" padding exactly where needed, the unused bits of the last
// symbol zero. Anything else (white space, URL-safe symbols, missing or extra "=") is
// nullopt. The empty text is zero bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// Standard padded Base64 of `bytes`.
std::string encode_base64(std::span<const std::uint8_t> bytes);

} // namespace zr

#pragma once

// UTF-8 checks and the one repair of ill-formed text, shared by the platform layer and the
// portable code.

#include <cstddef>
#include <string>
#include <string_view>

namespace zr {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The length (1 to 4) of the well-formed UTF-8 sequence that `text` starts with, by the same
// rules; 0 when `text` is empty or starts with an ill-formed sequence.
std::size_t utf8_sequence_length(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart, the way the Unicode standard recommends.
std::string to_valid_utf8(std::string_view text);

} // namespace zr

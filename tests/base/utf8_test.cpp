#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

using zr::is_valid_utf8;
using zr::to_valid_utf8;
using zr::utf8_sequence_length;

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::string repaired;
};

const Case cases[] = {
    {"empty", "", true, ""},
    {"ascii", "C:/Games", true, "C:/Games"},
    {"cyrillic", "Игры", true, "Игры"},
    {"outside the BMP", "\xF0\x9F\x8E\xAE", true, "\xF0\x9F\x8E\xAE"},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"lone continuation", "a\x80z", false, "a" + R + "z"},
    {"overlong slash", "\xC0\xAF", false, R + R},
    {"overlong three bytes", "\xE0\x80\xAF", false, R + R + R},
    {"surrogate", "\xED\xA0\x80", false, R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
    {"truncated at end", "ab\xE2\x82", false, "ab" + R},
    {"truncated before ascii", "\xE2\x82z", false, R + "z"},
    {"invalid lead byte", "\xFF", false, R},
    {"latin-1 file name", "caf\xE9", false, "caf" + R},
    {"NUL is a character", std::string("a\0b", 3), true, std::string("a\0b", 3)},
};

TEST(Utf8, ValidatesAndRepairsLikeTheUnicodeStandard) {
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
        EXPECT_EQ(to_valid_utf8(c.input), c.repaired) << c.name;
    }
}

TEST(Utf8, LengthOfTheFirstSequence) {
    struct Length {
        std::string text;
        std::size_t length;
    };
    const Length lengths[] = {
        {"", 0},
        {"az", 1},
        {std::string("\0z", 2), 1},
        {"\xD0\x98z", 2},
        {"\xE0\xA0\x80", 3},
        {"\xF4\x8F\xBF\xBF\xF4", 4},
        {"\x80", 0},
        {"\xC1\xBF", 0},         // overlong
        {"\xED\xA0\x80", 0},     // surrogate
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xE2\x82", 0},         // cut short
        {"\xE2\x82z", 0},
    };
    for (const auto& l : lengths)
        EXPECT_EQ(utf8_sequence_length(l.text), l.length) << l.text;
}

} // namespace

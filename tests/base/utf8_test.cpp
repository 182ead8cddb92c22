#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

using zr::is_valid_utf8;
using zr::to_valid_utf8;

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

} // namespace

#include "base/base64.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(Base64, StrictCanonicalDecoding) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // clang-format off
    const Case cases[] = {
        // text        bytes
        {"",           ""},
        {"Zg==",       "f"},
        {"Zm8=",       "fo"},
        {"Zm9v",       "foo"},
        {"Zm9vYg==",   "foob"},
        {"Zm9vYmE=",   "fooba"},
        {"Zm9vYmFy",   "foobar"},
        {"+/+/",       "\xfb\xff\xbf"},
        {"Zg",         std::nullopt}, // padding missing
        {"Zg=",        std::nullopt},
        {"Zg===",      std::nullopt}, // surplus padding
        {"Zm9v====",   std::nullopt},
        {"Zh==",       std::nullopt}, // unused bits not zero
        {"Zm9=",       std::nullopt},
        {"Z===",       std::nullopt},
        {"====",       std::nullopt},
        {"Zg==Zg==",   std::nullopt}, // padding in the middle
        {"Z=g=",       std::nullopt},
        {"-_-_",       std::nullopt}, // URL-safe alphabet
        {"Zm9v\n",     std::nullopt}, // line break
        {" Zm9v",      std::nullopt}, // white space
        {"Zm 9v",      std::nullopt},
        {"Zm9v\r\n",   std::nullopt},
        {"Zm9.",       std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = decode_base64_strict(c.text);
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
        }
    }
}

TEST(Base64, EncodeRoundTrips) {
    for (std::size_t size = 0; size < 70; ++size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + size * 101); // every value over the run
        const auto decoded = decode_base64_strict(encode_base64(bytes));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes);
    }
}

} // namespace
} // namespace zr

#include "assets/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zr::assets {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

const std::string k_png("\x89PNG\r\n\x1a\n-rest-of-image", 22);

// The page's four files under their real key forms, plus a few keys that exercise the
// fallbacks, percent-decoding and sniffing.
struct Fixture {
    std::vector<std::pair<std::string, std::string>> files{
        {"/index.html", "<!doctype html><title>page</title>"},
        {"/assets/index-DHrdsxJW.js", "console.log(1)"},
        {"/assets/index-B4u8hc9p.css", "body{}"},
        {"/logo.png", k_png},
        {"/page.html", "<p>page</p>"},
        {"/dir/index.html", "<p>dir</p>"},
        {"/файл.css", "a{}"},
        {"/\xEF\xBF\xBD.js", "replacement"},
        {"/fake.png", "not a png"},
        {"/fonts/face.woff2", "wOF2"},
    };
    std::vector<std::vector<std::uint8_t>> stored;
    std::vector<Asset> table;

    explicit Fixture(bool with_default_document = true) {
        stored.reserve(files.size());
        for (const auto& [key, content] : files) {
            if (!with_default_document && key == "/index.html")
                continue;
            stored.push_back(compress(content));
            table.push_back({key, stored.back(), {}, {}});
        }
    }
};

TEST(AssetTable, FindsTheKeyOfEveryRequestPath) {
    Fixture fixture;
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/assets/index-DHrdsxJW.js", "/assets/index-DHrdsxJW.js"},
        {"/assets/index-DHrdsxJW.js/", "/assets/index-DHrdsxJW.js"},
        {"/assets%2Findex-DHrdsxJW.js", "/assets/index-DHrdsxJW.js"},
        {"/logo.png", "/logo.png"},
        {"/logo", "/index.html"}, // no fallback adds ".png"
        {"/settings", "/index.html"},
        {"/Index.html", "/index.html"}, // only through the last fallback
        {"/LOGO.png", "/index.html"},   // keys are case-sensitive
        {"/page", "/page.html"},
        {"/dir", "/dir/index.html"},
        {"/dir/", "/dir/index.html"},
        {"/%D1%84%D0%B0%D0%B9%D0%BB.css", "/файл.css"},
        {"/%FF.js", "/\xEF\xBF\xBD.js"}, // invalid UTF-8 -> U+FFFD
        {"//", "/index.html"},           // only one slash is trimmed
        {"/%", "/index.html"},
    };
    for (const auto& c : cases) {
        auto found = find_asset(fixture.table, c.path);
        ASSERT_TRUE(found) << c.path << ": " << found.error();
        EXPECT_EQ((*found)->key, c.key) << c.path;
    }
}

TEST(AssetTable, NotFoundNamesThePath) {
    Fixture fixture(false);
    auto found = find_asset(fixture.table, "/nowhere/x");
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("/nowhere/x"), std::string::npos) << found.error();
}

TEST(AssetTable, ServesDecompressedBytesWithTheirContentType) {
    Fixture fixture;
    struct Case {
        std::string_view path;
        std::string_view type;
        std::string content;
    };
    const Case cases[] = {
        {"/", "text/html", "<!doctype html><title>page</title>"},
        {"/assets/index-DHrdsxJW.js", "text/javascript", "console.log(1)"},
        {"/assets/index-B4u8hc9p.css", "text/css", "body{}"},
        {"/logo.png", "image/png", k_png},
        {"/fake.png", "application/octet-stream", "not a png"}, // by content
        {"/fonts/face.woff2", "font/woff2", "wOF2"},
    };
    for (const auto& c : cases) {
        auto served = serve(fixture.table, c.path);
        ASSERT_TRUE(served) << c.path << ": " << served.error();
        EXPECT_EQ(served->content_type, c.type) << c.path;
        EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), c.content) << c.path;
    }
}

TEST(AssetTable, PercentDecoding) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%2f%2F", "//"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%D0%B9", "й"},
        {"%D0", "\xEF\xBF\xBD"},                               // truncated sequence
        {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong form
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},                  // outside the BMP
        {"%E2%82z", "\xEF\xBF\xBDz"},                          // one U+FFFD per broken prefix
        {"%F0%9F%98z", "\xEF\xBF\xBDz"},                       // three bytes of four, one U+FFFD
        {"%F0%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // no prefix of a sequence
        {"caf%E9%20x", "caf\xEF\xBF\xBD x"},                   // Latin-1 byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(AssetTable, RejectsBrokenStreams) {
    auto stored = compress(std::string(5000, 'x') + "tail");
    auto truncated = std::vector<std::uint8_t>(stored.begin(), stored.end() - 2);
    EXPECT_FALSE(brotli_decompress(truncated));
    auto extra = stored;
    extra.push_back(0);
    EXPECT_FALSE(brotli_decompress(extra));
    const std::vector<std::uint8_t> garbage{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(brotli_decompress(garbage));
    auto whole = brotli_decompress(stored);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 5004U);
}

} // namespace
} // namespace zr::assets

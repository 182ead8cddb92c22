#include "assets/content_policy.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace zr::assets {
namespace {

constexpr std::string_view k_base =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline' https://fonts.zarnithremake.ru https:; "
    "font-src 'self' https://fonts-cdn.zarnithremake.ru https:; "
    "img-src 'self' data: http: https:; "
    "connect-src ipc: http://ipc.localhost https://ipc.localhost http: https:";

// Nonces "n1", "n2", ... so that the expected texts are exact.
NonceSource counting_nonces() {
    auto count = std::make_shared<int>(0);
    return [count]() -> Result<std::string> { return "n" + std::to_string(++*count); };
}

TEST(ContentPolicy, BaseTextHasSixDirectivesInOrder) {
    EXPECT_EQ(base_content_policy(), k_base);
    // It is what a document with nothing to complete is sent, as it stands.
    const auto plain = complete_document("<p>", {}, {}, counting_nonces());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->policy, k_base);
    EXPECT_EQ(plain->html, "<p>");
    EXPECT_EQ(base_content_policy().rfind(
                  "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                  "'unsafe-inline'",
                  0),
              0U);
}

TEST(ContentPolicy, CompletesDocuments) {
    const std::string_view hash = "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
    const std::string_view style_hash = "sha256-style";
    struct Case {
        std::string_view name;
        std::string_view html;
        std::vector<std::string_view> script_hashes;
        std::vector<std::string_view> style_hashes;
        std::string_view html_out;
        std::string_view script_src;
        std::string_view style_src;
    };
    const Case cases[] = {
        {"no placeholders, no hashes",
         "<p>",
         {},
         {},
         "<p>",
         "script-src 'self' 'unsafe-inline';",
         "style-src 'self' 'unsafe-inline' https://fonts.zarnithremake.ru https:;"},
        {"one style placeholder",
         "<style nonce=\"%ZR_STYLE_NONCE%\">",
         {},
         {},
         "<style nonce=\"n1\">",
         "script-src 'self' 'unsafe-inline';",
         "style-src 'self' 'unsafe-inline' https://fonts.zarnithremake.ru https: 'nonce-n1';"},
        {"scripts are made first, one nonce per placeholder",
         "%ZR_STYLE_NONCE%|%ZR_SCRIPT_NONCE%|%ZR_STYLE_NONCE%|%ZR_SCRIPT_NONCE%",
         {hash},
         {},
         "n3|n1|n4|n2",
         "script-src 'self' 'unsafe-inline' 'nonce-n1' 'nonce-n2' "
         "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=';",
         "style-src 'self' 'unsafe-inline' https://fonts.zarnithremake.ru https: 'nonce-n3' "
         "'nonce-n4';"},
        {"hashes alone",
         "<p>",
         {hash},
         {style_hash},
         "<p>",
         "script-src 'self' 'unsafe-inline' "
         "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=';",
         "style-src 'self' 'unsafe-inline' https://fonts.zarnithremake.ru https: 'sha256-style';"},
    };
    for (const auto& c : cases) {
        auto document =
            complete_document(c.html, c.script_hashes, c.style_hashes, counting_nonces());
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->html, c.html_out) << c.name;
        EXPECT_NE(document->policy.find(c.script_src), std::string::npos)
            << c.name << ": " << document->policy;
        EXPECT_NE(document->policy.find(c.style_src), std::string::npos)
            << c.name << ": " << document->policy;
        // Only the script and style directives change.
        EXPECT_EQ(document->policy.rfind("default-src 'self'; script-src", 0), 0U) << c.name;
        EXPECT_NE(document->policy.find("; font-src 'self' https://fonts-cdn.zarnithremake.ru "
                                        "https:; img-src 'self' data: http: https:; connect-src "
                                        "ipc: http://ipc.localhost https://ipc.localhost http: "
                                        "https:"),
                  std::string::npos)
            << c.name;
    }
}

TEST(ContentPolicy, EveryLoadGetsFreshRandomNonces) {
    std::set<std::string> seen;
    for (int load = 0; load < 50; ++load) {
        auto document = complete_document("<style nonce=\"%ZR_STYLE_NONCE%\"></style>", {}, {});
        ASSERT_TRUE(document);
        auto start = document->html.find('"') + 1;
        auto nonce = document->html.substr(start, document->html.find('"', start) - start);
        EXPECT_EQ(nonce.size(), 24U) << nonce; // 16 bytes of Base64
        EXPECT_NE(document->policy.find("'nonce-" + nonce + "'"), std::string::npos);
        EXPECT_TRUE(seen.insert(nonce).second) << "nonce repeated: " << nonce;
    }
}

TEST(ContentPolicy, AFailingRandomSourceFailsTheDocument) {
    auto document = complete_document("%ZR_STYLE_NONCE%", {}, {},
                                      []() -> Result<std::string> { return fail("no entropy"); });
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), "no entropy");
}

TEST(ContentPolicy, Sha256Sources) {
    EXPECT_EQ(sha256_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(sha256_source("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

} // namespace
} // namespace zr::assets

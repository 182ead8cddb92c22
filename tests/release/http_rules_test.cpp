// The rules both HTTP clients hold to, as pure functions: transfer codings, stated lengths,
// redirect targets and status texts. The clients' behaviour against real mirrors is in
// http_client_test.cpp.

#include "release/http_client.h"
#include "release/http_rules.h"
#include "release/texts.h"

#include <gtest/gtest.h>

namespace zr::release::http {
namespace {

TEST(HttpRules, OnlyChunkedOnceIsAnAcceptableCoding) {
    struct Case {
        const char* codings; // Transfer-Encoding values joined by commas, as the clients keep them
        bool acceptable;
    };
    // clang-format off
    const Case cases[] = {
        {"",                      true},
        {"chunked,",              true},
        {"Chunked",               true},
        {" ,\tchunked , ,",       true},
        {"gzip, chunked,",        false},
        {"chunked,chunked,",      false},
        {"deflate",               false},
        {"identity",              false},
        {"chunkedx",              false},
        {"chunk",                 false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(acceptable_codings(c.codings), c.acceptable) << '"' << c.codings << '"';
}

TEST(HttpRules, AContentLengthIsDigitsOnly) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> length;
    };
    // clang-format off
    const Case cases[] = {
        {"0",                      0},
        {" 4000\r\n",              4000},
        {"18446744073709551615",   18446744073709551615u},
        {"18446744073709551616",   std::nullopt},
        {"99999999999999999999",   std::nullopt},
        {"",                       std::nullopt},
        {"  ",                     std::nullopt},
        {"-1",                     std::nullopt},
        {"+1",                     std::nullopt},
        {"12, 12",                 std::nullopt},
        {"0x10",                   std::nullopt},
        {"1 2",                    std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(parse_content_length(c.value), c.length) << '"' << c.value << '"';
}

TEST(HttpRules, RedirectTargetsResolveAgainstTheirAddress) {
    const char* from = "http://127.0.0.1:8080/dl/a/file?x=1#top";
    struct Case {
        const char* location;
        const char* target; // nullptr: not followed
    };
    // clang-format off
    const Case cases[] = {
        {"https://localhost:1/dl/f",        "https://localhost:1/dl/f"},
        {"HTTP://Host/x",                   "http://Host/x"},
        {"http://host",                     "http://host/"},
        {"//other:9/y?z",                   "http://other:9/y?z"},
        {"/dl/file?hop=2",                  "http://127.0.0.1:8080/dl/file?hop=2"},
        {"next",                            "http://127.0.0.1:8080/dl/a/next"},
        {"../up/./f",                       "http://127.0.0.1:8080/dl/up/f"},
        {"../../../../f",                   "http://127.0.0.1:8080/f"},
        {"?hop=3",                          "http://127.0.0.1:8080/dl/a/file?hop=3"},
        {"#part",                           "http://127.0.0.1:8080/dl/a/file?x=1"},
        {"/a b/\xC3\xA9",                   "http://127.0.0.1:8080/a%20b/%C3%A9"},
        {"  /padded  ",                     "http://127.0.0.1:8080/padded"},
        {"file:///etc/passwd",              nullptr},
        {"ftp://127.0.0.1/x",               nullptr},
        {"data:,MZ",                        nullptr},
        {"javascript:alert(1)",             nullptr},
        {"http:relative",                   nullptr},
        {"http://",                         nullptr},
        {"http://user:secret@host/x",       nullptr},   // user information
        {"http://user@host/x",              nullptr},
        {"//user:secret@other/y",           nullptr},
        {"http://host/a@b",                 "http://host/a@b"}, // an @ in the path is no user
        {"http://host/?to=a@b",             "http://host/?to=a@b"},
        {"/caf\xE9",                        "http://127.0.0.1:8080/caf%E9"},
    };
    // clang-format on
    // A NUL, which no C string can carry, anywhere in the value.
    EXPECT_FALSE(redirect_target(from, std::string_view("/dl/a\0/b", 8)));
    EXPECT_FALSE(redirect_target(from, std::string_view("\0", 1)));
    for (const auto& c : cases) {
        const auto target = redirect_target(from, c.location);
        if (c.target == nullptr)
            EXPECT_FALSE(target) << c.location << " gave " << target.value_or("");
        else
            EXPECT_EQ(target.value_or("(not followed)"), c.target) << c.location;
    }
    EXPECT_FALSE(redirect_target("not an address", "/x"));
}

TEST(HttpRules, HeadsAndStatusTexts) {
    EXPECT_EQ(head_kind(100, false), HeadKind::Interim);
    EXPECT_EQ(head_kind(103, true), HeadKind::Interim);
    EXPECT_EQ(head_kind(101, false), HeadKind::Failure);
    EXPECT_EQ(head_kind(200, true), HeadKind::Success);
    EXPECT_EQ(head_kind(299, false), HeadKind::Success);
    EXPECT_EQ(head_kind(302, true), HeadKind::Redirect);
    EXPECT_EQ(head_kind(302, false), HeadKind::Failure);
    EXPECT_EQ(head_kind(404, true), HeadKind::Failure);
    EXPECT_EQ(status_text(404), "HTTP 404 Not Found");
    EXPECT_EQ(status_text(599), "HTTP 599 <unknown status code>");
    EXPECT_EQ(send_failure("http://h/x"), "error sending request for url (http://h/x)");
    EXPECT_EQ(creation_failure("why"), "error creating the HTTP client: why");
}

} // namespace
} // namespace zr::release::http

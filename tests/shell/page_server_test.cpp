// The page's side of the local scheme: the fixture page served from its asset table.

#include "assets/content_policy.h"
#include "assets/embedded.h"
#include "shell/page_bridge.h"
#include "shell/page_server.h"

#include <gtest/gtest.h>

namespace zr::shell {
namespace {

TEST(PageServer, AnswersThePageRequestsOfItsOwnOriginOnly) {
    PageServer pages;
    pages.set_assets(assets::embedded_page()); // the fixture page
    auto script_hash = assets::sha256_source(bridge_script());
    EXPECT_EQ(pages.script_hash(), script_hash);
    struct Case {
        std::string uri;
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"zr://localhost/", "/", 200},
        {"zr://localhost/settings", "/settings", 200},
        {"zr://other/index.html", "/index.html", 404},
        {"zr://localhost", "", 404},
        {"zr://localhostile/index.html", "/index.html", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = pages.answer(c.uri, c.path);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response.content_type, "text/html");
            EXPECT_EQ(response.body.find("%ZR_STYLE_NONCE%"), std::string::npos);
            EXPECT_NE(response.policy.find(script_hash), std::string::npos);
            EXPECT_NE(response.policy.find("'nonce-"), std::string::npos);
        } else {
            EXPECT_EQ(response.body, "no page file for " + c.uri);
            EXPECT_TRUE(response.policy.empty());
        }
    }
}

TEST(PageServer, AnswersNothingButNotFoundBeforeItHasThePagesFiles) {
    const PageServer pages;
    auto response = pages.answer("zr://localhost/", "/");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_TRUE(response.policy.empty());
}

TEST(PageServerResponseHeaders, NameTheTypeAndForbidSniffingAndCachingAndPolicyOnlyDocuments) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        PageResponse response;
        Headers headers;
    };
    const Case cases[] = {
        {{200, "text/html", "<p>", "default-src 'self'"},
         {{"Content-Type", "text/html"},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"},
          {"Content-Security-Policy", "default-src 'self'"}}},
        {{200, "text/css", "p{}", ""},
         {{"Content-Type", "text/css"},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"}}},
        {{404, "text/plain", "no page file for zr://other/", ""},
         {{"Content-Type", "text/plain"},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(response_headers(c.response), c.headers) << c.response.content_type;
}

} // namespace
} // namespace zr::shell

#include "assets/content_policy.h"
#include "shell/page_bridge.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace zr::shell {
namespace {

TEST(PageBridge, TheScriptIsTheFileWithBothPorts) {
    auto script = bridge_script();
    // Embedded as it stands: the page tests load the same file.
    std::ifstream file(std::string(ZR_TEST_SOURCE_DIR) + "/src/shell/bridge.js", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(script, text.str());
    EXPECT_NE(script.find("window.__ZR_SHELL__ ="), std::string_view::npos);
    EXPECT_NE(script.find("messageHandlers.zr"), std::string_view::npos);
    EXPECT_NE(script.find("chrome.webview"), std::string_view::npos);
    EXPECT_EQ(assets::sha256_source(script).size(), 7U + 44U);
}

} // namespace
} // namespace zr::shell

#include "../support/without_threads.h"
#include "app/application_context.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace zr::app {
namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ApplicationContext, HoldsTheInstallersIdentityAndWindow) {
    auto context = build_context_on_thread();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->identity.product_name, "ZarnithRemake-setup");
    EXPECT_EQ(context->identity.version, "0.0.1");
    EXPECT_EQ(context->identity.identifier, "dir.orerezivezere.daridedor");
    const auto& window = context->window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "ZarnithRemake");
    EXPECT_EQ(window.start_page, "index.html");
    EXPECT_EQ(window.width, 500);
    EXPECT_EQ(window.height, 320);
    EXPECT_FALSE(window.resizable);
    EXPECT_FALSE(window.maximizable);
    EXPECT_FALSE(window.decorated);
    EXPECT_EQ(window.background.red, 13);
    EXPECT_EQ(window.background.green, 13);
    EXPECT_EQ(window.background.blue, 13);
    EXPECT_TRUE(is_rgba_png(context->window_icon_png, 32, 32));
    EXPECT_FALSE(context->assets.empty());
}

TEST(ApplicationContext, AThreadThatCannotBeMadeIsReported) {
    // No system gives a thread a stack of a quarter of the address space.
    auto context = build_context_on_thread(std::size_t{1} << 62);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().rfind("unable to create thread with 8MiB stack: ", 0), 0U)
        << context.error();
    EXPECT_NE(context.error().find("(os error "), std::string::npos) << context.error();
}

TEST(ApplicationContext, NoThreadLeftIsReportedWithTheSystemsText) {
    std::string why_not;
    auto text = test::run_without_new_threads(
        [] {
            auto context = build_context_on_thread();
            return context ? std::string("built") : context.error();
        },
        why_not);
    if (!text)
        GTEST_SKIP() << why_not;
    EXPECT_EQ(*text, "unable to create thread with 8MiB stack: Resource temporarily unavailable "
                     "(os error 11)");
}

TEST(ApplicationContext, RecognisesThe32PixelRgbaIcon) {
    auto icon = read_file(std::string(ZR_FIXTURES) + "/icon-32.png");
    auto logo = read_file(std::string(ZR_FIXTURES) + "/dist/logo.png"); // 4x4 RGBA
    ASSERT_FALSE(icon.empty());
    auto rgb = icon;
    rgb[25] = 2; // colour type: RGB without alpha
    auto sixteen_bit = icon;
    sixteen_bit[24] = 16;
    const std::vector<std::uint8_t> truncated(icon.begin(), icon.begin() + 20);
    const std::vector<std::uint8_t> not_png{'G', 'I', 'F', '8', '9', 'a'};
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        bool expected;
    };
    const Case cases[] = {
        {"icon", icon, true},
        {"4x4 logo", logo, false},
        {"RGB", rgb, false},
        {"16-bit", sixteen_bit, false},
        {"truncated", truncated, false},
        {"not a PNG", not_png, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_rgba_png(c.bytes, 32, 32), c.expected) << c.name;
}

} // namespace
} // namespace zr::app

#include "assets/content_policy.h"
#include "shell/page_bridge.h"

#include <gtest/gtest.h>

namespace zr::shell {
namespace {

using bridge::Json;
using bridge::RawBytes;

TEST(PageBridge, DecodesCalls) {
    struct Case {
        std::string_view message;
        std::string_view name;
        std::optional<Json> json;                     // expected JSON arguments, or
        std::optional<std::vector<std::uint8_t>> raw; // expected raw bytes
    };
    const Case cases[] = {
        {R"({"name":"start_install","args":{"installPath":"/tmp/x"}})", "start_install",
         Json{{"installPath", "/tmp/x"}}, std::nullopt},
        {R"({"name":"get_release"})", "get_release", Json::object(), std::nullopt},
        {R"({"name":"pick_folder","args":null})", "pick_folder", Json(nullptr), std::nullopt},
        {R"({"name":"pick_folder","args":[1,"a"]})", "pick_folder", Json::array({1, "a"}),
         std::nullopt},
        {R"({"name":"echo","raw":"AAH/"})", "echo", std::nullopt,
         std::vector<std::uint8_t>{0, 1, 255}},
        {R"({"name":"echo","raw":"AA=="})", "echo", std::nullopt, std::vector<std::uint8_t>{0}},
        {R"({"name":"echo","raw":"AAE="})", "echo", std::nullopt, std::vector<std::uint8_t>{0, 1}},
        {R"({"name":"echo","raw":""})", "echo", std::nullopt, std::vector<std::uint8_t>{}},
        {R"({"name":"echo","raw":"AA==","args":{}})", "echo", std::nullopt,
         std::vector<std::uint8_t>{0}},
    };
    for (const auto& c : cases) {
        auto call = decode_page_call(c.message);
        ASSERT_TRUE(call) << c.message << ": " << call.error();
        EXPECT_EQ(call->name, c.name);
        if (c.json) {
            ASSERT_TRUE(std::holds_alternative<Json>(call->arguments)) << c.message;
            EXPECT_EQ(std::get<Json>(call->arguments), *c.json) << c.message;
        } else {
            ASSERT_TRUE(std::holds_alternative<RawBytes>(call->arguments)) << c.message;
            EXPECT_EQ(std::get<RawBytes>(call->arguments).bytes, *c.raw) << c.message;
        }
    }
}

TEST(PageBridge, RefusesMalformedMessages) {
    const std::string_view cases[] = {
        "",
        "not json",
        "[]",
        R"({"args":{}})",
        R"({"name":42})",
        R"({"name":"echo","raw":7})",
        R"({"name":"echo","raw":"AAH"})",
        R"({"name":"echo","raw":"A!H/"})",
    };
    for (auto message : cases) {
        auto call = decode_page_call(message);
        ASSERT_FALSE(call) << message;
        EXPECT_EQ(call.error().rfind("malformed bridge message", 0), 0U) << call.error();
    }
}

TEST(PageBridge, EncodesAnswers) {
    EXPECT_EQ(encode_answer(bridge::Answer::success(nullptr)), R"({"ok":null})");
    EXPECT_EQ(encode_answer(bridge::Answer::success(Json{{"version", "1.0"}, {"size", 3}})),
              R"({"ok":{"version":"1.0","size":3}})");
    EXPECT_EQ(encode_answer(bridge::Answer::failure("Ошибка: нет")), R"({"err":"Ошибка: нет"})");
}

TEST(PageBridge, EventBatchesCarryPayloadsByteForByte) {
    const std::vector<std::pair<std::string, std::string>> events{
        {"install-progress", R"({"phase":"downloading","percent":12.5})"},
        {"install-progress", "{ \"phase\" : \"done\",\n \"percent\": 100 }"},
        {"other", "\"\\u2028 </script>\""},
    };
    auto batch = Json::parse(encode_event_batch(events));
    ASSERT_EQ(batch.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(batch[i][0], events[i].first);
        EXPECT_EQ(batch[i][1].get<std::string>(), events[i].second);
    }
    EXPECT_EQ(encode_event_batch({}), "[]");
}

TEST(PageBridge, ScriptDefinesTheShellGlobal) {
    auto script = bridge_script();
    EXPECT_NE(script.find("window.__ZR_SHELL__ ="), std::string_view::npos);
    EXPECT_NE(script.find("messageHandlers.zr"), std::string_view::npos);
    EXPECT_EQ(assets::sha256_source(script).size(), 7U + 44U);
}

} // namespace
} // namespace zr::shell

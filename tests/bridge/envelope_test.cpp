#include "bridge/arguments.h"
#include "bridge/envelope.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>

namespace zr::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto page = Dialect::Page;
constexpr auto headless = Dialect::Headless;

TEST(Envelope, DecodesCallsInBothDialects) {
    struct Case {
        Dialect dialect;
        std::string_view text;
        Json id;
        std::string_view name;
        std::optional<Json> json; // expected JSON arguments, or
        std::optional<Bytes> raw; // expected raw bytes
    };
    // clang-format off
    const Case cases[] = {
        {page,     R"({"id":1,"name":"start_install","args":{"installPath":"/tmp/x"}})", 1,       "start_install",    Json{{"installPath", "/tmp/x"}}, {}},
        {page,     R"({"id":2,"name":"get_release"})",                                   2,       "get_release",      Json::object(),                  {}},
        {page,     R"({"name":"get_release"})",                                          nullptr, "get_release",      Json::object(),                  {}},
        {page,     R"({"id":3.5,"name":"pick_folder","args":null})",                     3.5,     "pick_folder",      Json(nullptr),                   {}},
        {page,     R"({"id":4,"name":"pick_folder","args":[1,"a"]})",                    4,       "pick_folder",      Json::array({1, "a"}),           {}},
        {page,     R"({"id":5,"name":"echo","raw":"AAH/"})",                             5,       "echo",             {},                              Bytes{0, 1, 255}},
        {page,     R"({"id":6,"name":"echo","raw":"AA=="})",                             6,       "echo",             {},                              Bytes{0}},
        {page,     R"({"id":7,"name":"echo","raw":"AAE="})",                             7,       "echo",             {},                              Bytes{0, 1}},
        {page,     R"({"id":8,"name":"echo","raw":""})",                                 8,       "echo",             {},                              Bytes{}},
        {page,     R"({"id":9,"name":"echo","raw":"AA==","args":{}})",                   9,       "echo",             {},                              Bytes{0}},
        {page,     R"({"id":10,"name":"echo","cmd":"other"})",                           10,      "echo",             Json::object(),                  {}},
        {headless, R"({"id":1,"cmd":"start_install","args":{"installPath":"/tmp/x"}})",  1,       "start_install",    Json{{"installPath", "/tmp/x"}}, {}},
        {headless, R"({"id":"one","cmd":"get_default_path"})",                           "one",   "get_default_path", Json::object(),                  {}},
        {headless, R"({"id":[1,{"a":2}],"cmd":"x","args":7})",                           Json::parse(R"([1,{"a":2}])"), "x", Json(7),              {}},
        {headless, R"({"cmd":"x","raw":"AAH/"})",                                        nullptr, "x",                {},                              Bytes{0, 1, 255}},
        {headless, R"({"id":2,"cmd":"x","name":"y"})",                                   2,       "x",                Json::object(),                  {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto incoming = decode_incoming(c.text, c.dialect);
        ASSERT_TRUE(incoming.content) << incoming.content.error();
        EXPECT_EQ(incoming.id, c.id);
        const auto* call = std::get_if<CallEnvelope>(&*incoming.content);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->name, c.name);
        if (c.json) {
            ASSERT_TRUE(std::holds_alternative<Json>(call->arguments));
            EXPECT_EQ(std::get<Json>(call->arguments), *c.json);
        } else {
            ASSERT_TRUE(std::holds_alternative<RawBytes>(call->arguments));
            EXPECT_EQ(std::get<RawBytes>(call->arguments).bytes, *c.raw);
        }
    }
}

TEST(Envelope, RefusesWhatIsNoCallAndKeepsTheIdForTheReply) {
    struct Case {
        Dialect dialect;
        std::string_view text;
        Json id;                 // the id the refusal goes back with
        std::string_view prefix; // the refusal begins with it
    };
    // clang-format off
    const Case cases[] = {
        {page,     "",                                       nullptr, "malformed bridge message: "},
        {page,     "not json",                               nullptr, "malformed bridge message: "},
        {page,     std::string_view("{\"id\":1,\0}", 10),    nullptr, "malformed bridge message: the text holds a NUL byte"},
        {page,     "[]",                                     nullptr, "malformed bridge message: no call name"},
        {page,     R"({"id":1,"args":{}})",                  1,       "malformed bridge message: no call name"},
        {page,     R"({"id":2,"name":42})",                  2,       "malformed bridge message: no call name"},
        {page,     R"({"id":3,"cmd":"x"})",                  3,       "malformed bridge message: no call name"},
        {page,     R"({"id":4,"name":"echo","raw":7})",      4,       "malformed bridge message: the raw bytes are not text"},
        {page,     R"({"id":5,"name":"echo","raw":"AAH"})",  5,       "malformed bridge message: the raw bytes are not Base64"},
        {page,     R"({"id":6,"name":"echo","raw":"A!H/"})", 6,       "malformed bridge message: the raw bytes are not Base64"},
        {page,     R"({"id":"7","name":"echo"})",            nullptr, "malformed bridge message: the call id is not a number"},
        {page,     R"({"delivered":false})",                 nullptr, "malformed bridge message: \"delivered\" must be true"},
        {page,     R"({"ready":1})",                         nullptr, "malformed bridge message: \"ready\" must be true"},
        {headless, "not json",                               nullptr, "the line is not JSON: "},
        {headless, "[1]",                                    nullptr, "a call is a JSON object with a string \"cmd\""},
        {headless, R"({"id":8})",                            8,       "a call is a JSON object with a string \"cmd\""},
        {headless, R"({"id":9,"name":"x"})",                 9,       "a call is a JSON object with a string \"cmd\""},
        {headless, R"({"id":10,"cmd":"x","raw":1})",         10,      "\"raw\" must be Base64 text"},
        {headless, R"({"id":11,"cmd":"x","raw":"A"})",       11,      "\"raw\" is not canonical Base64"},
        {headless, R"({"delivered":true})",                  nullptr, "a call is a JSON object with a string \"cmd\""},
        {headless, R"({"ready":true})",                      nullptr, "a call is a JSON object with a string \"cmd\""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto incoming = decode_incoming(c.text, c.dialect);
        ASSERT_FALSE(incoming.content);
        EXPECT_TRUE(incoming.content.error().starts_with(c.prefix)) << incoming.content.error();
        EXPECT_EQ(incoming.id, c.id);
    }
}

// `depth` nested arrays.
std::string nested_arrays(std::size_t depth, std::string_view inner = "\"x\"") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(Envelope, TheNestingBoundHoldsForIdsAndArguments) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // An id past the bound is no id; arguments past it are refused for the argument decoder
    // to answer.
    auto incoming =
        decode_incoming(R"({"id":)" + deep + R"(,"cmd":"x","args":)" + deep + "}", headless);
    ASSERT_TRUE(incoming.content) << incoming.content.error();
    EXPECT_EQ(incoming.id, nullptr);
    const auto& call = std::get<CallEnvelope>(*incoming.content);
    EXPECT_TRUE(std::holds_alternative<NestedTooDeep>(call.arguments));
    auto refused = decode_incoming(deep, page);
    EXPECT_EQ(refused.content.error(), "malformed bridge message: no call name");

    // Every other member past the bound is refused as a value of the wrong kind would be.
    struct Case {
        Dialect dialect;
        std::string text;
        Json id;
        std::string_view error;
    };
    // clang-format off
    const Case cases[] = {
        {page,     R"({"id":1,"name":)" + deep + "}",                  1,       "malformed bridge message: no call name"},
        {page,     R"({"id":2,"name":"echo","raw":)" + deep + "}",     2,       "malformed bridge message: the raw bytes are not text"},
        {page,     R"({"delivered":)" + deep + "}",                    nullptr, "malformed bridge message: \"delivered\" must be true"},
        {page,     R"({"ready":)" + deep + "}",                        nullptr, "malformed bridge message: \"ready\" must be true"},
        {headless, R"({"id":3,"cmd":)" + deep + "}",                   3,       "a call is a JSON object with a string \"cmd\""},
        {headless, R"({"id":4,"cmd":"x","raw":)" + deep + "}",         4,       "\"raw\" must be Base64 text"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto answer = decode_incoming(c.text, c.dialect);
        ASSERT_FALSE(answer.content);
        EXPECT_EQ(answer.content.error(), c.error);
        EXPECT_EQ(answer.id, c.id);
    }
    // Exactly at the bound, the envelope and "args" being two of its levels, nothing is lost.
    const std::string at_bound =
        R"({"id":5,"name":"x","args":)" + nested_arrays(k_max_input_depth - 1, "1") + "}";
    auto kept = decode_incoming(at_bound, page);
    ASSERT_TRUE(kept.content) << kept.content.error();
    EXPECT_EQ(std::get<Json>(std::get<CallEnvelope>(*kept.content).arguments),
              Json::parse(nested_arrays(k_max_input_depth - 1, "1")));
}

TEST(Envelope, TooDeepArgumentsAnswerTheArgumentError) {
    const std::string text = R"({"name":"start_install","args":{"installPath":"/a","extra":)" +
                             nested_arrays(200'000) + "}}";
    auto incoming = decode_incoming(text, page);
    ASSERT_TRUE(incoming.content) << incoming.content.error();
    const auto& call = std::get<CallEnvelope>(*incoming.content);
    EXPECT_EQ(call.name, "start_install");
    auto argument = text_argument(call.arguments, "start_install", "installPath");
    ASSERT_FALSE(argument);
    EXPECT_EQ(argument.error(),
              "invalid argument installPath of command start_install: the arguments of the "
              "command start_install are nested deeper than " +
                  std::to_string(k_max_input_depth) + " levels");
}

TEST(Envelope, TextThatIsNotJsonIsRefusedWithTheReadersDescription) {
    const std::string texts[] = {
        "",
        "{",
        R"({"name":"x"} trailing)",
        std::string("{\"name\":\"x\"}\0junk", 17),
        nested_arrays(200'000, "") + "]", // one bracket too many, far beyond the bound
        "[\"\xFF\"]",                     // not UTF-8
    };
    for (const auto& text : texts) {
        auto incoming = decode_incoming(text, page);
        ASSERT_FALSE(incoming.content) << text.substr(0, 40);
        const auto& error = incoming.content.error();
        EXPECT_TRUE(error.starts_with("malformed bridge message: ")) << error;
        EXPECT_GT(error.size(), std::strlen("malformed bridge message: "));
        EXPECT_NE(error, "malformed bridge message: no call name");
    }
}

TEST(Envelope, TheAcknowledgementAndTheReadinessAreThePagesOnly) {
    auto page_ack = decode_incoming(R"({"delivered":true})", page);
    ASSERT_TRUE(page_ack.content) << page_ack.content.error();
    EXPECT_TRUE(std::holds_alternative<BatchDelivered>(*page_ack.content));
    EXPECT_EQ(page_ack.id, nullptr);
    auto ready = decode_incoming(R"({"ready":true})", page);
    ASSERT_TRUE(ready.content) << ready.content.error();
    EXPECT_TRUE(std::holds_alternative<PageReady>(*ready.content));
    EXPECT_EQ(ready.id, nullptr);
}

TEST(Envelope, EncodesReplies) {
    struct Case {
        Json id;
        Answer answer;
        std::string_view text;
    };
    // clang-format off
    const Case cases[] = {
        {1,       Answer::success(nullptr),                               R"({"id":1,"ok":null})"},
        {2,       Answer::success(Json{{"version", "1.0"}, {"size", 3}}), R"({"id":2,"ok":{"version":"1.0","size":3}})"},
        {3,       Answer::failure("Ошибка: нет"),                         R"({"id":3,"err":"Ошибка: нет"})"},
        {"x",     Answer::failure(Json::array({1})),                      R"({"id":"x","err":[1]})"},
        {nullptr, Answer::failure("no id"),                               R"({"id":null,"err":"no id"})"},
        {4,       Answer::success(std::string("a\xff" "b")),              R"({"id":4,"ok":"a)" "\xef\xbf\xbd" R"(b"})"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(encode_reply(c.id, c.answer), c.text);
}

TEST(Envelope, EventBatchesCarryPayloadsByteForByte) {
    const std::vector<std::pair<std::string, std::string>> events{
        {"install-progress", R"({"phase":"downloading","percent":12.5})"},
        {"install-progress", "{ \"phase\" : \"done\",\n \"percent\": 100 }"},
        {"other", "\"\\u2028 </script>\""},
    };
    auto envelope = Json::parse(encode_event_batch(events));
    ASSERT_EQ(envelope.size(), 1U);
    const auto& batch = envelope["events"];
    ASSERT_EQ(batch.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(batch[i][0], events[i].first);
        EXPECT_EQ(batch[i][1].get<std::string>(), events[i].second);
    }
    EXPECT_EQ(encode_event_batch({}), R"({"events":[]})");
}

} // namespace
} // namespace zr::bridge

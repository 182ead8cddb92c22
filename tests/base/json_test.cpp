#include "base/json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;

// The bound a call from outside is read with.
constexpr std::size_t k_bound = 64;

std::string nested_arrays(std::size_t depth, std::string_view inner = "\"x\"") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A call envelope whose arguments hold `depth` nested arrays in one member.
std::string call_with_nesting(std::size_t depth) {
    return R"({"name":"start_install","args":{"installPath":"/a","extra":)" + nested_arrays(depth) +
           "}}";
}

TEST(ReadJson, ReadsWhatTheLibraryReadsUpToTheBound) {
    const std::string texts[] = {
        R"({"name":"get_release"})",
        R"({"name":"start_install","args":{"installPath":"C:\\Games","x":[1,-2,3.5,null,true]}})",
        R"( [ "a" , {"b" : {"c":[]}} ] )",
        R"({"k":1,"k":2})", // the last of a key given twice wins, as in the library
        R"("just text")",
        "\"\\ud83d\\ude00 \xF0\x9F\x98\x80\"",
        call_with_nesting(k_bound - 2), // the envelope and "args" are two levels
    };
    for (const auto& text : texts) {
        auto members = read_json_members<Json>(text, k_bound);
        ASSERT_TRUE(members) << text << ": " << members.error().text;
        EXPECT_EQ(members->value, Json::parse(text)) << text;
        EXPECT_TRUE(members->too_deep.empty()) << text;
        auto whole = read_json<Json>(text, k_bound);
        ASSERT_TRUE(whole) << text << ": " << whole.error().text;
        EXPECT_EQ(*whole, Json::parse(text)) << text;
        // The same with the document type whose objects are sorted by key.
        auto sorted = read_json<nlohmann::json>(text, k_bound);
        ASSERT_TRUE(sorted) << text << ": " << sorted.error().text;
        EXPECT_EQ(*sorted, nlohmann::json::parse(text)) << text;
    }
}

TEST(ReadJson, RefusesWhatNestsTooDeeply) {
    std::string objects;
    for (int i = 0; i < 100'000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(100'000, '}');
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"one level too deep", call_with_nesting(k_bound - 1)},
        {"far too deep", call_with_nesting(200'000)},
        {"a bare array", nested_arrays(k_bound + 1)},
        {"objects, a scalar innermost", objects},
    };
    for (const auto& c : cases) {
        auto whole = read_json<Json>(c.text, k_bound);
        ASSERT_FALSE(whole) << c.what;
        EXPECT_EQ(whole.error().kind, JsonRefusal::Kind::TooDeep) << c.what;
        EXPECT_EQ(whole.error().text, "the value nests deeper than 64 levels") << c.what;
        EXPECT_FALSE(read_json<nlohmann::json>(c.text, k_bound)) << c.what;
    }
    // The bound counts containers, not the values inside the innermost.
    EXPECT_TRUE(read_json<Json>(nested_arrays(k_bound), k_bound));
}

TEST(ReadJsonMembers, LeavesOutTheMemberThatNestsTooDeeplyAndKeepsTheRest) {
    const std::string deep = nested_arrays(200'000);
    struct Case {
        const char* what;
        std::string text;
        Json value;                        // what is kept
        std::vector<std::string> too_deep; // what is left out
    };
    // clang-format off
    const Case cases[] = {
        {"one level too deep", call_with_nesting(k_bound - 1),                   {{"name", "start_install"}},      {"args"}},
        {"far too deep",       call_with_nesting(200'000),                       {{"name", "start_install"}},      {"args"}},
        {"a deep id",          R"({"id":)" + deep + R"(,"cmd":"x","args":)" + deep + "}",
                                                                                 {{"cmd", "x"}},                   {"id", "args"}},
        {"the last one wins",  R"({"args":)" + deep + R"(,"args":{"a":1},"n":2})", {{"args", {{"a", 1}}}, {"n", 2}}, {}},
        {"refused at last",    R"({"args":{"a":1},"n":2,"args":)" + deep + "}",   {{"n", 2}},                       {"args"}},
        {"given twice",        R"({"a":)" + deep + R"(,"a":)" + deep + "}",       Json::object(),                   {"a"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto read = read_json_members<Json>(c.text, k_bound);
        ASSERT_TRUE(read) << c.what << ": " << read.error().text;
        EXPECT_EQ(read->value, c.value) << c.what;
        EXPECT_EQ(read->too_deep, c.too_deep) << c.what;
        // What is kept can be copied and printed: nothing in it nests beyond the bound.
        const Json copy = read->value;
        EXPECT_FALSE(copy.dump().empty()) << c.what;
    }
    // A value that is no object is refused whole.
    auto array = read_json_members<Json>(nested_arrays(200'000), k_bound);
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().kind, JsonRefusal::Kind::TooDeep);
}

TEST(ReadJson, RefusesTextThatIsNotJson) {
    struct Case {
        std::string text;
        const char* description; // the reader's own words, or nullptr for the library's
    };
    const Case cases[] = {
        {"", nullptr},
        {"{", nullptr},
        {R"({"name":"x"} trailing)", nullptr},
        {std::string("{\"name\":\"x\"}\0junk", 17), "the text holds a NUL byte"},
        {nested_arrays(200'000, "") + "]", nullptr}, // one bracket too many, far beyond the bound
        {R"({"a":)" + nested_arrays(200'000, "") + "]}", nullptr}, // so inside a member
        {"[\"\xFF\"]", nullptr},                                   // not UTF-8
        // A broken escape, with what follows it shaped like a value.
        {R"({"x":"\a1})", nullptr},
        {R"({"x":["\xtrue]})", nullptr},
        {R"({"x":"\u12})", nullptr},
        {R"({"x":"\uD800\u7})", nullptr},
    };
    for (const auto& c : cases) {
        const auto check = [&c](const JsonRefusal& refusal) {
            EXPECT_EQ(refusal.kind, JsonRefusal::Kind::NotJson) << c.text.substr(0, 40);
            if (c.description != nullptr)
                EXPECT_EQ(refusal.text, c.description);
            else
                EXPECT_TRUE(refusal.text.starts_with("[json.exception.parse_error."))
                    << refusal.text;
        };
        auto whole = read_json<Json>(c.text, k_bound);
        ASSERT_FALSE(whole) << c.text.substr(0, 40);
        check(whole.error());
        auto members = read_json_members<Json>(c.text, k_bound);
        ASSERT_FALSE(members) << c.text.substr(0, 40);
        check(members.error());
        EXPECT_FALSE(read_json<nlohmann::json>(c.text, k_bound)) << c.text.substr(0, 40);
    }
}

TEST(JsonDouble, ShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {0.0,                                       "0.0"},
        {-0.0,                                      "-0.0"},
        {100.0,                                     "100.0"},
        {12.5,                                      "12.5"},
        {4.197091205839659,                         "4.197091205839659"},
        {100.0 / 3.0,                               "33.333333333333336"},
        {0.1 + 0.2,                                 "0.30000000000000004"},
        {53687091200.0,                             "53687091200.0"},
        {1e21,                                      "1e+21"},
        {5e-324,                                    "5e-324"},
        {std::numeric_limits<double>::max(),        "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(),  "null"},
        {std::numeric_limits<double>::infinity(),   "null"},
        {-std::numeric_limits<double>::infinity(),  "null"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(json_double(c.value), c.text) << c.text;
}

TEST(JsonDouble, EveryFiniteValueReadsBackExactly) {
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    for (int i = 0; i < 20'000; ++i) {
        // Half of them are percentages, half any bit pattern that is a finite double.
        double value = percent(random);
        if (i % 2 == 1) {
            const std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value))
                continue;
        }
        const std::string text = json_double(value);
        double back = 0;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(read.ec, std::errc()) << text;
        ASSERT_EQ(read.ptr, text.data() + text.size()) << text;
        // The same bits, so that -0.0 must come back as -0.0.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
        ASSERT_EQ(Json::parse(text).get<double>(), value) << text;
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
}

} // namespace
} // namespace zr

#include "bridge/arguments.h"
#include "bridge/json_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace zr::bridge {
namespace {

std::string nested_arrays(std::size_t depth, std::string_view inner = "\"x\"") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A call envelope whose arguments hold `depth` nested arrays in one member.
std::string call_with_nesting(std::size_t depth) {
    return R"({"name":"start_install","args":{"installPath":"/a","extra":)" + nested_arrays(depth) +
           "}}";
}

TEST(InputJson, ReadsWhatTheLibraryReadsUpToTheBound) {
    const std::string texts[] = {
        R"({"name":"get_release"})",
        R"({"name":"start_install","args":{"installPath":"C:\\Games","x":[1,-2,3.5,null,true]}})",
        R"( [ "a" , {"b" : {"c":[]}} ] )",
        R"({"k":1,"k":2})", // the last of a key given twice wins, as in the library
        R"("just text")",
        "\"\\ud83d\\ude00 \xF0\x9F\x98\x80\"",
        call_with_nesting(k_max_input_depth - 2), // the envelope and "args" are two levels
    };
    for (const auto& text : texts) {
        auto read = parse_input_json(text, "message");
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, Json::parse(text)) << text;
        EXPECT_FALSE(holds_too_deep(*read)) << text;
    }
}

TEST(InputJson, LeavesOutWhatNestsTooDeeplyAndKeepsTheRest) {
    struct Case {
        const char* what;
        std::size_t depth;
    };
    const Case cases[] = {
        {"one level too deep", k_max_input_depth - 1},
        {"far too deep", 200'000},
    };
    for (const auto& c : cases) {
        auto read = parse_input_json(call_with_nesting(c.depth), "message");
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_TRUE(holds_too_deep(*read)) << c.what;
        EXPECT_EQ((*read)["name"], "start_install") << c.what;
        EXPECT_EQ((*read)["args"]["installPath"], "/a") << c.what;
        // What is kept can be copied and printed: nothing in it nests beyond the bound.
        const Json copy = *read;
        EXPECT_FALSE(copy.dump().empty()) << c.what;
    }
    // A bare scalar too deep inside an object, and objects rather than arrays.
    std::string objects;
    for (int i = 0; i < 100'000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(100'000, '}');
    auto read = parse_input_json(objects, "message");
    ASSERT_TRUE(read);
    EXPECT_TRUE(holds_too_deep(*read));
}

TEST(InputJson, RefusesTextThatIsNotJson) {
    const std::string texts[] = {
        "",
        "{",
        R"({"name":"x"} trailing)",
        std::string("{\"name\":\"x\"}\0junk", 17),
        nested_arrays(200'000, "") + "]", // one bracket too many, far beyond the bound
        "[\"\xFF\"]",                     // not UTF-8
    };
    for (const auto& text : texts) {
        auto read = parse_input_json(text, "malformed bridge message");
        ASSERT_FALSE(read) << text.substr(0, 40);
        EXPECT_TRUE(read.error().starts_with("malformed bridge message: ")) << read.error();
        EXPECT_GT(read.error().size(), std::strlen("malformed bridge message: "));
    }
}

TEST(InputJson, TooDeepArgumentsAnswerTheArgumentError) {
    auto read = parse_input_json(call_with_nesting(200'000), "message");
    ASSERT_TRUE(read);
    auto argument = text_argument(Arguments((*read)["args"]), "start_install", "installPath");
    ASSERT_FALSE(argument);
    EXPECT_EQ(argument.error(),
              "invalid argument installPath of command start_install: the arguments of the "
              "command start_install are nested deeper than " +
                  std::to_string(k_max_input_depth) + " levels");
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
} // namespace zr::bridge

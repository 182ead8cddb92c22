#include "bridge/arguments.h"

#include <gtest/gtest.h>

namespace zr::bridge {
namespace {

struct Case {
    const char* what;
    Arguments arguments;
    const char* expected_text;  // the decoded argument, when it decodes
    const char* expected_error; // the complete argument error, when it does not
};

TEST(TextArgument, DecodesOrNamesKeyCommandAndDetail) {
    // clang-format off
    const Case cases[] = {
        {"a string",            Json{{"installPath", "C:\\Games"}},        "C:\\Games", nullptr},
        {"the empty string",    Json{{"installPath", ""}},                 "",          nullptr},
        {"surrounding spaces",  Json{{"installPath", "  /x  "}},           "  /x  ",    nullptr},
        {"extra members",       Json{{"x", 1}, {"installPath", "/a"}},     "/a",        nullptr},
        {"missing key",         Json::object(),                            nullptr,
         "invalid argument installPath of command start_install: the command start_install is "
         "missing the required key installPath"},
        {"other letter case",   Json{{"installpath", "/a"}},               nullptr,
         "invalid argument installPath of command start_install: the command start_install is "
         "missing the required key installPath"},
        {"not an object",       Json::array({"/a"}),                       nullptr,
         "invalid argument installPath of command start_install: the command start_install is "
         "missing the required key installPath"},
        {"raw bytes",           RawBytes{{1, 2, 3}},                       nullptr,
         "invalid argument installPath of command start_install: the command start_install "
         "received raw bytes, but its key installPath needs JSON arguments"},
        {"nested too deeply",   NestedTooDeep{},                           nullptr,
         "invalid argument installPath of command start_install: the arguments of the command "
         "start_install are nested deeper than 64 levels"},
        {"a number",            Json{{"installPath", 5}},                  nullptr,
         "invalid argument installPath of command start_install: "
         "[json.exception.type_error.302] type must be string, but is number"},
        {"null",                Json{{"installPath", nullptr}},            nullptr,
         "invalid argument installPath of command start_install: "
         "[json.exception.type_error.302] type must be string, but is null"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto result = text_argument(c.arguments, "start_install", "installPath");
        if (c.expected_text != nullptr) {
            ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
            EXPECT_EQ(*result, c.expected_text) << c.what;
        } else {
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error(), c.expected_error) << c.what;
        }
    }
}

} // namespace
} // namespace zr::bridge

#include "base/os_error.h"

#include <gtest/gtest.h>

namespace {

TEST(OsError, MessageThenCode) {
    struct Case {
        std::string message;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"No such file or directory", 2, "No such file or directory (os error 2)"},
        {"Access is denied.\r\n", 5, "Access is denied. (os error 5)"},
        {"Trailing blanks \t \n", 7, "Trailing blanks (os error 7)"},
        {"  Inner  spaces stay", 9, "  Inner  spaces stay (os error 9)"},
        {"", 1234, "Unknown error 1234 (os error 1234)"},
        {" \r\n", 12175, "Unknown error 12175 (os error 12175)"},
        {"Отказано в доступе", 13, "Отказано в доступе (os error 13)"},
        {"Negative", -1, "Negative (os error -1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zr::os_error_text(c.message, c.code), c.text) << c.message;
}

} // namespace

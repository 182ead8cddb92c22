#include "platform/system_error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace {

using zr::platform::system_error_text;

TEST(SystemError, OsErrorTextIsTheMessageThenTheCode) {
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
        EXPECT_EQ(zr::platform::os_error_text(c.message, c.code), c.text) << c.message;
}

#ifdef _WIN32
// The wording is the system's and differs between Windows versions, languages and Wine:
// the template and the code are what is asserted.
TEST(SystemError, IsTheSystemMessageAndTheCode) {
    const int codes[] = {
        2,   // file not found
        3,   // path not found
        5,   // access denied
        32,  // sharing violation
        145, // folder not empty
        183, // already exists
        267, // not a folder
    };
    for (int code : codes) {
        const std::string text = system_error_text(code);
        const std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_GT(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        const std::string message = text.substr(0, text.size() - tail.size());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
        EXPECT_NE(message.back(), '\t') << text;
    }
    // A code with the customer bit set is never in the system's table.
    EXPECT_EQ(system_error_text(0x20000001), "Unknown error 536870913 (os error 536870913)");
    EXPECT_EQ(system_error_text(zr::platform::OsError{2}), system_error_text(2));
}
#else
TEST(SystemError, IsTheSystemMessageAndTheCode) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EACCES, "Permission denied (os error 13)"},
        {EEXIST, "File exists (os error 17)"},
        {ENOEXEC, "Exec format error (os error 8)"},
        {ENAMETOOLONG, "File name too long (os error 36)"},
        {9999, "Unknown error 9999 (os error 9999)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system_error_text(c.code), c.text);
    EXPECT_EQ(system_error_text(zr::platform::OsError{ENOENT}),
              "No such file or directory (os error 2)");
}
#endif

} // namespace

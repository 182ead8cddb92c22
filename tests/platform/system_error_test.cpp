#include "platform/system_error.h"

#ifdef _WIN32
#include "platform/system_error_win32.h"
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

TEST(SystemError, HresultTextIsTheMessageThenTheCode) {
    struct Case {
        std::string message;
        std::uint32_t result;
        std::string text;
    };
    const Case cases[] = {
        {"Access is denied.\r\n", 0x80070005, "Access is denied (HRESULT 0x80070005)"},
        {"Unspecified error\r\n", 0x80004005, "Unspecified error (HRESULT 0x80004005)"},
        {"Stops at. the last. ", 0x80004001, "Stops at. the last (HRESULT 0x80004001)"},
        {"Отказано в доступе.\r\n", 0x80070005, "Отказано в доступе (HRESULT 0x80070005)"},
        {"", 0x8007000E, "HRESULT 0x8007000E"},
        {" .\r\n", 0xA0000001, "HRESULT 0xA0000001"},
        {"", 0, "HRESULT 0x00000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zr::platform::hresult_error_text(c.message, c.result), c.text) << c.message;
    EXPECT_EQ(zr::platform::hresult_number(0x80004005), "0x80004005");
    EXPECT_EQ(zr::platform::hresult_number(0x8007000E), "0x8007000E");
    EXPECT_EQ(zr::platform::hresult_number(1), "0x00000001");
}

#ifdef _WIN32
TEST(SystemError, HresultTextIsTheSystemMessageAndTheCode) {
    using zr::platform::win32::hresult_text;
    const HRESULT results[] = {E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG,
                               HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)};
    for (HRESULT result : results) {
        const std::string text = hresult_text(result);
        char code[32];
        std::snprintf(code, sizeof code, " (HRESULT 0x%08lX)", static_cast<unsigned long>(result));
        const std::string tail = code;
        ASSERT_GT(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        const std::string message = text.substr(0, text.size() - tail.size());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
        EXPECT_NE(message.back(), '.') << text;
    }
    // A code with the customer bit set is never in the system's table.
    EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA0000001)), "HRESULT 0xA0000001");
    EXPECT_EQ(zr::platform::win32::hresult_code(E_ACCESSDENIED), "0x80070005");
}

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

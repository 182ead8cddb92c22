#include "platform/system_error.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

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
        EXPECT_EQ(zr::platform::system_error_text(c.code), c.text);
    EXPECT_EQ(zr::platform::system_error_text(zr::platform::OsError{ENOENT}),
              "No such file or directory (os error 2)");
}

} // namespace

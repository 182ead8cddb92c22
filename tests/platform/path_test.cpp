#include "platform/path.h"

#include <gtest/gtest.h>

namespace {

using zr::platform::from_text;
using zr::platform::join;
using zr::platform::to_text;

TEST(Path, JoinInsertsOneSeparatorUnlessTheBaseEndsWithOne) {
    struct Case {
        const char* base;
        const char* component;
        const char* joined;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"C:\\Users\\p\\AppData\\Local", "ZarnithRemake",
         "C:\\Users\\p\\AppData\\Local\\ZarnithRemake"},
        {"D:\\Games\\", "ZarnithRemake.exe", "D:\\Games\\ZarnithRemake.exe"},
        {"D:/Games/", "ZarnithRemake.exe", "D:/Games/ZarnithRemake.exe"},
        {"D:/Games", "x", "D:/Games\\x"},
        {"C:", "x", "C:\\x"},
        {".", "ZarnithRemake", ".\\ZarnithRemake"},
        {"", "x", "\\x"},
        {"\\\\server\\share", "x", "\\\\server\\share\\x"},
        {"C:\\Игры", "Зарнит", "C:\\Игры\\Зарнит"},
        // An absolute component does not replace the base, unlike path::operator/.
        {"C:\\base", "C:\\etc", "C:\\base\\C:\\etc"},
        {" spaced ", "game", " spaced \\game"},
#else
        {"/home/p/.local/share", "ZarnithRemake", "/home/p/.local/share/ZarnithRemake"},
        {"/home/p/Games/", "ZarnithRemake.exe", "/home/p/Games/ZarnithRemake.exe"},
        {"/", "x", "/x"},
        {".", "ZarnithRemake", "./ZarnithRemake"},
        {"relative/dir", "game", "relative/dir/game"},
        {"", "x", "/x"},
        {"/a//", "b", "/a//b"},
        // An absolute component does not replace the base, unlike path::operator/.
        {"/base", "/etc", "/base//etc"},
        {" spaced ", "game", " spaced /game"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_text(join(from_text(c.base), c.component)), c.joined)
            << c.base << " + " << c.component;
}

#ifdef _WIN32
TEST(Path, TextBecomesUtf16AndUnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(from_text("  C:\\Игры ").native(), L"  C:\\\u0418\u0433\u0440\u044b ");
    EXPECT_EQ(from_text("\xF0\x9F\x8E\xAE").native(), std::wstring(L"\xD83C\xDFAE"));
    EXPECT_EQ(from_text("caf\xE9").native(), L"caf\uFFFD");

    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        const char* name;
        std::wstring native;
        std::string text;
    };
    const Case cases[] = {
        {"cyrillic", L"C:\\\u0418\u0433\u0440\u044b", "C:\\Игры"},
        {"pair", L"C:\\\xD83C\xDFAE", "C:\\\xF0\x9F\x8E\xAE"},
        {"lone high",
         L"C:\\a\xD800"
         L"b",
         "C:\\a" + R + "b"},
        {"lone low",
         L"C:\\a\xDC00"
         L"b",
         "C:\\a" + R + "b"},
        {"high at the end", L"C:\\a\xDBFF", "C:\\a" + R},
        {"pair in wrong order", L"\xDC00\xD800", R + R},
        {"two highs, one low", L"\xD83C\xD83C\xDFAE", R + "\xF0\x9F\x8E\xAE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_text(std::filesystem::path(c.native)), c.text) << c.name;
}
#else
TEST(Path, TextRoundTripsAndBadBytesBecomeReplacementCharacters) {
    EXPECT_EQ(from_text("  /tmp/Игры ").native(), "  /tmp/Игры ");
    EXPECT_EQ(to_text(from_text("/tmp/Игры/\xF0\x9F\x8E\xAE")), "/tmp/Игры/\xF0\x9F\x8E\xAE");
    EXPECT_EQ(to_text(std::filesystem::path("/tmp/caf\xE9")), "/tmp/caf\xEF\xBF\xBD");
}
#endif

} // namespace

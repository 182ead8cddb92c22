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
    };
    for (const auto& c : cases)
        EXPECT_EQ(join(c.base, c.component).native(), c.joined) << c.base << " + " << c.component;
}

TEST(Path, TextRoundTripsAndBadBytesBecomeReplacementCharacters) {
    EXPECT_EQ(from_text("  /tmp/Игры ").native(), "  /tmp/Игры ");
    EXPECT_EQ(to_text(from_text("/tmp/Игры/\xF0\x9F\x8E\xAE")), "/tmp/Игры/\xF0\x9F\x8E\xAE");
    EXPECT_EQ(to_text(std::filesystem::path("/tmp/caf\xE9")), "/tmp/caf\xEF\xBF\xBD");
}

} // namespace

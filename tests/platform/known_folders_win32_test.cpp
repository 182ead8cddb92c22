// The known folders on Windows, checked against the variables the system sets from the same
// profile (Wine sets them too).

#include "platform/known_folders.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace zr::platform;
namespace fs = std::filesystem;

std::wstring variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

TEST(KnownFolders, AreTheUsersFolders) {
    struct Case {
        const char* name;
        std::optional<fs::path> folder;
        std::wstring expected;
    };
    const Case cases[] = {
        {"local", local_app_data(), variable(L"LOCALAPPDATA")},
        {"roaming", roaming_app_data(), variable(L"APPDATA")},
        {"profile", profile_dir(), variable(L"USERPROFILE")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.folder.has_value()) << c.name;
        ASSERT_FALSE(c.expected.empty()) << c.name;
        EXPECT_TRUE(fs::equivalent(*c.folder, c.expected)) << c.name << ": " << *c.folder;
        EXPECT_TRUE(c.folder->is_absolute()) << c.name;
    }
    auto desktop = desktop_dir();
    ASSERT_TRUE(desktop.has_value());
    EXPECT_TRUE(desktop->is_absolute()) << *desktop;
    EXPECT_EQ(desktop->filename(), L"Desktop");
}

} // namespace

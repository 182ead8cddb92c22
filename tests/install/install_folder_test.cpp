#include "../support/fake_user.h"
#include "install/install_folder.h"

#include <gtest/gtest.h>

namespace {

using namespace zr::install;
using zr::test::FakeUser;
namespace fs = std::filesystem;

TEST(InstallFolder, DefaultPathTakesTheFirstKnownFolder) {
    using Folder = std::optional<fs::path>;
    struct Case {
        Folder local, roaming, profile;
        const char* proposed;
    };
    const Case cases[] = {
        {"/h/.local/share", "/h/.config", "/h", "/h/.local/share/ZarnithRemake"},
        {std::nullopt, "/h/.config", "/h", "/h/.config/ZarnithRemake"},
        {std::nullopt, std::nullopt, "/h", "/h/ZarnithRemake"},
        {std::nullopt, std::nullopt, "/", "/ZarnithRemake"},
        {std::nullopt, std::nullopt, std::nullopt, "./ZarnithRemake"},
        {"/h/share/", std::nullopt, std::nullopt, "/h/share/ZarnithRemake"},
        {"/h/caf\xE9", std::nullopt, std::nullopt, "/h/caf\xEF\xBF\xBD/ZarnithRemake"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_install_path(c.local, c.roaming, c.profile), c.proposed);
}

TEST(InstallFolder, DefaultPathIsUnderTheUsersDataFolder) {
    auto& user = FakeUser::fresh();
    EXPECT_EQ(proposed_install_path(), (user.data() / "ZarnithRemake").native());
    EXPECT_FALSE(fs::exists(user.data() / "ZarnithRemake")); // nothing is created
}

} // namespace

// The install folder's one absolute form, and one install per folder, on Linux: names are
// bytes here, so dots, spaces and colons are kept; only an empty path has no folder.

#include "../support/temp_folder.h"
#include "install/install_path.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

using zr::install::FolderClaim;
using zr::install::InstallFolder;
using zr::test::ScopedCurrentFolder;
using zr::test::TempFolder;
namespace fs = std::filesystem;

const std::string k_busy_end = "» уже идёт установка: дождитесь её окончания";

TEST(InstallPath, IsMadeAbsoluteAgainstTheCurrentFolderAndOtherwiseKept) {
    TempFolder temp;
    ScopedCurrentFolder here(temp.path());
    const std::string current = fs::current_path().string();
    struct Case {
        std::string install_path;
        std::string folder; // empty for a refusal
    };
    // clang-format off
    const Case cases[] = {
        {"/games/Zarnith",     "/games/Zarnith"},
        {"Zarnith",            current + "/Zarnith"},
        {"rel/Zarnith/",       current + "/rel/Zarnith/"},
        {"a/../b",             current + "/a/../b"},
        {"Zarnith.",           current + "/Zarnith."},
        {" Zarnith ",          current + "/ Zarnith "},
        {"name:stream",        current + "/name:stream"},
        {"",                   ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto resolved = InstallFolder::resolve(c.install_path);
        if (c.folder.empty()) {
            ASSERT_FALSE(resolved) << c.install_path;
            EXPECT_EQ(resolved.error(), "недопустимая папка «»: Invalid argument (os error 22)");
            continue;
        }
        ASSERT_TRUE(resolved) << c.install_path << ": " << resolved.error();
        EXPECT_EQ(resolved->path().string(), c.folder) << c.install_path;
    }
}

TEST(InstallPath, OneFolderIsClaimedByOneInstallWhateverItsSpelling) {
    TempFolder temp;
    fs::create_directories(temp / "real");
    fs::create_symlink(temp / "real", temp / "link");
    ScopedCurrentFolder here(temp.path());
    const fs::path folder = temp / "real" / "Zarnith";
    auto first = FolderClaim::take(InstallFolder::resolve(folder.string()).value());
    ASSERT_TRUE(first);
    struct Case {
        std::string spelling;
        bool refused;
    };
    // clang-format off
    const Case cases[] = {
        {folder.string(),                         true},
        {folder.string() + "/",                   true},
        {folder.string() + "//",                  true},
        {"real/Zarnith",                          true},
        {"./real/./Zarnith",                      true},
        {"real/other/../Zarnith",                 true},
        {"link/Zarnith",                          true},
        {(temp / "real" / "Zarnith2").string(),   false},
        {(temp / "real" / "zarnith").string(),    false},
        {(temp / "real").string(),                false},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto second = FolderClaim::take(InstallFolder::resolve(c.spelling).value());
        EXPECT_EQ(!second, c.refused) << c.spelling;
        if (!second) {
            EXPECT_TRUE(second.error().starts_with("в папку «")) << second.error();
            EXPECT_TRUE(second.error().ends_with(k_busy_end)) << second.error();
        }
    }
    // Released with its last owner, moved or not.
    {
        auto moved = std::move(*first);
        EXPECT_FALSE(FolderClaim::take(InstallFolder::resolve(folder.string()).value()));
    }
    EXPECT_TRUE(FolderClaim::take(InstallFolder::resolve("link/Zarnith/").value()));
}

} // namespace

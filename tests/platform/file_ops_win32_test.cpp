// The file operations' cases that only Windows has: either separator, attributes, hard links,
// named pipes and devices, files held open, and the owners of links an elevated run follows. The
// contract both systems share is in file_ops_test.cpp.

#include "../support/planted_files_win32.h"
#include "../support/temp_folder.h"
#include "base/deleter.h"
#include "file_ops_test.h"
#include "platform/reparse_owner_win32.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <sddl.h>
#include <string>
#include <vector>

namespace zr::test {

// clang-format off
const FileOpsCodes k_file_ops_codes = {
    .not_found            = ERROR_FILE_NOT_FOUND,
    .path_not_found       = ERROR_PATH_NOT_FOUND,
    .exists               = ERROR_ALREADY_EXISTS,
    .invalid              = ERROR_INVALID_PARAMETER,
    .is_folder            = ERROR_ACCESS_DENIED,
    .below_a_file         = ERROR_PATH_NOT_FOUND,
    .folders_below_a_file = ERROR_ALREADY_EXISTS,
    .too_large            = ERROR_FILE_TOO_LARGE,
};
// clang-format on

} // namespace zr::test

namespace {

using namespace zr::platform;
using zr::test::error_of;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::write_text;
namespace fs = std::filesystem;

TEST(FileOps, CreateFoldersTakesEitherSeparator) {
    TempFolder temp;
    struct Case {
        std::wstring path;
        fs::path made;
    };
    // clang-format off
    const Case cases[] = {
        {(temp / "a\\b\\c").native(),          temp / "a/b/c"},
        {(temp / "a\\b\\").native(),           temp / "a/b"},
        {(temp / "mixed/x\\y/").native(),       temp / "mixed/x/y"},
        {(temp / "trail\\\\x\\\\").native(), temp / "trail/x"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(create_folders(c.path)), 0) << fs::path(c.path);
        EXPECT_TRUE(fs::is_directory(c.made)) << c.made;
    }
    auto previous = fs::current_path();
    fs::current_path(temp.path());
    EXPECT_EQ(error_of(create_folders("rel\\one\\two")), 0);
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(temp / "rel/one/two"));
}

DWORD attributes_of(const fs::path& path) {
    return GetFileAttributesW(path.c_str());
}

TEST(FileOps, WriteFileReplacesLinksAndLeftoversWithANewFile) {
    // A link planted at the name must never lead the bytes to the file it names, and a
    // leftover that is hidden, read-only or system must not make every retry fail.
    TempFolder temp;
    write_text(temp / "victim", "precious");
    SetFileAttributesW((temp / "victim").c_str(), FILE_ATTRIBUTE_READONLY);
    for (const auto& c :
         zr::test::plantings(temp / "victim", "a leftover longer than the new text")) {
        auto name = temp / (std::string(c.name) + ".part");
        if (!c.plant(name)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the system made none (error "
                      << GetLastError() << ")\n";
            continue;
        }
        ASSERT_EQ(error_of(write_file(name, std::string_view("new"), FileMode::Executable,
                                      Durability::FlushedToDisk)),
                  0)
            << c.name;
        EXPECT_EQ(read_text(name), "new") << c.name;
        EXPECT_EQ(attributes_of(name) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT),
                  0u)
            << c.name;
        // Written again, as a retry does.
        ASSERT_EQ(error_of(write_file(name, std::string_view("again"))), 0) << c.name;
        EXPECT_EQ(read_text(name), "again") << c.name;
    }
    EXPECT_EQ(read_text(temp / "victim"), "precious");
    EXPECT_NE(attributes_of(temp / "victim") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(FileOps, ReadFileRefusesPipesAndDevices) {
    // A pipe whose server never writes: a blocking read would never return.
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\zr-file-ops-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    for (const fs::path& path : {fs::path(pipe_name), fs::path(L"NUL")}) {
        auto read = read_file(path);
        EXPECT_EQ(read ? 0 : read.error().code, ERROR_INVALID_PARAMETER) << path;
    }
    CloseHandle(pipe);
}

TEST(FileOps, LinkAsideRefusesEitherSeparatorInTheName) {
    TempFolder temp;
    write_text(temp / "settings.json", "old bytes");
    for (const char* aside : {"a\\b", "a/b"})
        EXPECT_EQ(error_of(link_aside(temp / "settings.json", aside)), ERROR_INVALID_PARAMETER)
            << aside;
    EXPECT_FALSE(fs::exists(temp / "a"));
}

TEST(FileOps, RenameRefusesAFileHeldOpenWithoutDeleteSharing) {
    // That is how a running launcher is kept in place.
    TempFolder temp;
    write_text(temp / "held", "held");
    HANDLE held = CreateFileW((temp / "held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error_of(rename_replace(temp / "held", temp / "aside")), ERROR_SHARING_VIOLATION);
    CloseHandle(held);
    EXPECT_EQ(read_text(temp / "held"), "held");
    EXPECT_FALSE(fs::exists(temp / "aside"));
}

// A SID from its string form, freed with the owner.
using Sid = zr::Owned<void, LocalFree>;

Sid sid_of(const std::wstring& text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &sid))
        return nullptr;
    return Sid(sid);
}

// The string form of this process token's user.
std::wstring token_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    std::wstring text;
    LPWSTR converted = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                               &converted)) {
        text = converted;
        LocalFree(converted);
    }
    CloseHandle(token);
    return text;
}

TEST(ReparseOwner, AnElevatedRunFollowsOnlyItsUsersAdministratorsAndSystemsLinks) {
    using zr::platform::win32::Elevation;
    using zr::platform::win32::follows_reparse_point;
    const std::wstring user = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::wstring other = L"S-1-5-21-1004336348-1177238915-682003330-1002";
    const std::wstring administrators = L"S-1-5-32-544";
    const std::wstring system = L"S-1-5-18";
    const std::wstring users = L"S-1-5-32-545";
    const std::wstring trusted_installer =
        L"S-1-5-80-956008885-3418522649-1831038044-1850242170-2289727668";
    struct Case {
        std::wstring owner; // empty: the owner could not be read
        std::wstring token_user;
        Elevation elevation;
        bool follows;
    };
    // clang-format off
    const Case cases[] = {
        {user,              user,  Elevation::Elevated,    true},
        {administrators,    user,  Elevation::Elevated,    true},
        {system,            user,  Elevation::Elevated,    true},
        {other,             user,  Elevation::Elevated,    false},
        {users,             user,  Elevation::Elevated,    false},
        {trusted_installer, user,  Elevation::Elevated,    false},
        {L"",               user,  Elevation::Elevated,    false},
        {other,             L"",   Elevation::Elevated,    false},
        {administrators,    L"",   Elevation::Elevated,    true},
        {other,             user,  Elevation::NotElevated, true},
        {L"",               user,  Elevation::NotElevated, true},
        {user,              other, Elevation::NotElevated, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        Sid owner = c.owner.empty() ? nullptr : sid_of(c.owner);
        Sid token = c.token_user.empty() ? nullptr : sid_of(c.token_user);
        ASSERT_EQ(owner == nullptr, c.owner.empty());
        ASSERT_EQ(token == nullptr, c.token_user.empty());
        EXPECT_EQ(follows_reparse_point(owner.get(), token.get(), c.elevation), c.follows)
            << fs::path(c.owner) << " for " << fs::path(c.token_user) << " elevated "
            << (c.elevation == Elevation::Elevated);
    }
}

bool is_reparse_point(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link to the folder `target` at `at`, where the system makes one (Windows in
// developer mode, or an elevated run). Wine 8's CreateSymbolicLinkW succeeds and makes nothing,
// hence the check of what stands there.
bool plant_folder_link(const fs::path& at, const fs::path& target) {
    if (!CreateSymbolicLinkW(at.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY |
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    return is_reparse_point(at);
}

// A folder and a symbolic link to it.
struct FolderLink {
    fs::path real;
    fs::path link;
};

// A link of the system's own making in `temp`; where it makes none (Wine), the Unix link that
// the native fixture plant-unix-link.cmake made before this test, as Wine shows it (the Linux
// root is drive Z:). Nothing when neither is there.
std::optional<FolderLink> folder_link(const TempFolder& temp) {
    FolderLink made{temp / "real", temp / "link"};
    fs::create_directory(made.real);
    if (plant_folder_link(made.link, made.real))
        return made;
    const fs::path planted = fs::path("Z:" + std::string(ZR_TEST_UNIX_LINK_FOLDER));
    FolderLink fixture{planted / "real", planted / "link"};
    if (fs::is_directory(fixture.real) && is_reparse_point(fixture.link))
        return fixture;
    return std::nullopt;
}

TEST(ReparseOwner, AnElevatedRunGoesThroughNoForeignLinkToReadOrCreate) {
    // The real walk over a real link, with the token and the owner as each row pretends;
    // "as it is" is the process's own token and the link's real owner (its creator).
    using zr::platform::win32::pretend_elevated_for_tests;
    TempFolder temp;
    const auto made = folder_link(temp);
    if (!made)
        GTEST_SKIP() << "the system made no folder link and the one of plant-unix-link.cmake "
                        "is missing";
    const fs::path real = made->real;
    const fs::path link = made->link;
    struct Pretence {
        const char* name;
        std::optional<std::wstring> owner; // nothing: as it is
        int error;
    };
    const Pretence pretences[] = {
        {"as it is", std::nullopt, 0},
        {"owned by the token's user", token_user(), 0},
        {"owned by Administrators", L"S-1-5-32-544", 0},
        {"owned by SYSTEM", L"S-1-5-18", 0},
        {"owned by another user", L"S-1-5-21-1-2-3-1001", ERROR_ACCESS_DENIED},
        {"owner unreadable", L"no SID", ERROR_ACCESS_DENIED},
    };
    struct Attempt {
        const char* name;
        std::function<int()> run;
    };
    auto read_error = [](const fs::path& path) {
        auto read = read_file(path);
        return read ? 0 : read.error().code;
    };
    const Attempt attempts[] = {
        {"read through it", [&] { return read_error(link / "settings.json"); }},
        {"link aside through it",
         [&] { return error_of(link_aside(link / "settings.json", "settings.json.old")); }},
        {"replace what it leads to",
         [&] {
             return error_of(replace_file(link / "settings.json", "{}", FileMode::Normal,
                                          AtALink::ReplaceTheFileItNames));
         }},
        {"replace below it",
         [&] {
             return error_of(
                 replace_file(link / "new.json", "{}", FileMode::Normal, AtALink::ReplaceTheLink));
         }},
        {"write below it",
         [&] { return error_of(write_file(link / "x.part", std::string_view("x"))); }},
        {"make folders below it", [&] { return error_of(create_folders(link / "a/b")); }},
    };
    for (const auto& p : pretences) {
        std::error_code ignored;
        for (const auto* name : {"new.json", "x.part", "settings.json.old"})
            fs::remove(real / name, ignored);
        fs::remove_all(real / "a", ignored);
        write_text(real / "settings.json", "{\"theirs\": true}");
        if (p.owner)
            pretend_elevated_for_tests(p.owner);
        for (const auto& a : attempts)
            EXPECT_EQ(a.run(), p.error) << p.name << ": " << a.name;
        pretend_elevated_for_tests(std::nullopt);
        if (p.error != 0) {
            EXPECT_EQ(read_text(real / "settings.json"), "{\"theirs\": true}") << p.name;
            EXPECT_FALSE(fs::exists(real / "new.json")) << p.name;
            EXPECT_FALSE(fs::exists(real / "x.part")) << p.name;
            EXPECT_FALSE(fs::exists(real / "a")) << p.name;
            EXPECT_FALSE(fs::exists(real / "settings.json.old")) << p.name;
        } else {
            EXPECT_EQ(read_text(real / "settings.json"), "{}") << p.name;
            EXPECT_TRUE(fs::is_directory(real / "a/b")) << p.name;
            EXPECT_EQ(read_text(real / "settings.json.old"), "{\"theirs\": true}") << p.name;
        }
    }
    EXPECT_TRUE(fs::exists(link));
}

} // namespace

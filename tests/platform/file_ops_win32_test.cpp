// The file operations on Windows: the same contracts as file_ops_test.cpp, with Windows'
// error codes.

#include "../support/temp_folder.h"
#include "platform/file_ops.h"
#include "platform/large_buffer.h"
#include "platform/reparse_owner_win32.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <sddl.h>
#include <string>

namespace {

using namespace zr::platform;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::write_text;
namespace fs = std::filesystem;

int error_of(const OsResult<void>& result) {
    return result ? 0 : result.error().code;
}

const fs::path with_nul(std::wstring(L"a\0b", 3));

TEST(FileOps, CreateFoldersMakesParentsAndAcceptsExistingFolders) {
    TempFolder temp;
    write_text(temp / "file", "x");
    struct Case {
        std::wstring path;
        int error;
    };
    const Case cases[] = {
        {(temp / "a\\b\\c").native(), 0},
        {(temp / "a\\b\\c").native(), 0}, // again: already there
        {(temp / "a\\b\\").native(), 0},
        {(temp / "mixed/x\\y/").native(), 0},
        {(temp / "trail\\\\x\\\\").native(), 0},
        {temp.path().root_path().native(), 0}, // a drive's root
        {(temp / "file").native(), ERROR_ALREADY_EXISTS},
        {(temp / "file\\sub\\deeper").native(), ERROR_ALREADY_EXISTS},
        {L"", ERROR_PATH_NOT_FOUND},
        {with_nul.native(), ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(create_folders(c.path)), c.error) << fs::path(c.path);
    EXPECT_TRUE(fs::is_directory(temp / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(temp / "mixed/x/y"));
    EXPECT_TRUE(fs::is_directory(temp / "trail/x"));
    EXPECT_FALSE(fs::exists("a"));
}

TEST(FileOps, CreateFoldersWorksFromARelativePath) {
    TempFolder temp;
    auto previous = fs::current_path();
    fs::current_path(temp.path());
    EXPECT_EQ(error_of(create_folders("rel\\one\\two")), 0);
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(temp / "rel/one/two"));
}

TEST(FileOps, WriteFileCreatesTruncatesAndKeepsEveryByte) {
    TempFolder temp;
    auto file = temp / "f";
    ASSERT_EQ(error_of(write_file(file, std::string_view("a longer first text"))), 0);
    ASSERT_EQ(error_of(write_file(file, std::string_view("short"), FileMode::Executable,
                                  Durability::FlushedToDisk)),
              0);
    EXPECT_EQ(read_text(file), "short");

    // A large flushed write from a large block, with an odd tail.
    LargeBuffer content;
    content.reserve((3 << 20) + 4097);
    for (std::size_t i = 0; i < content.capacity(); ++i)
        content.push_back(static_cast<std::uint8_t>(i * 7 + i / 4096));
    for (auto durability : {Durability::FlushedToDisk, Durability::WhenTheSystemLikes}) {
        write_text(file, std::string(5 << 20, 'o')); // longer: must be truncated
        ASSERT_EQ(error_of(write_file(file, content, FileMode::Executable, durability)), 0);
        const std::string written = read_text(file);
        EXPECT_TRUE(
            std::equal(content.begin(), content.end(), written.begin(), written.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    }
    ASSERT_EQ(error_of(write_file(temp / "empty", std::string_view())), 0);
    EXPECT_EQ(fs::file_size(temp / "empty"), 0u);
}

TEST(FileOps, WriteFileReportsTheSystemError) {
    TempFolder temp;
    fs::create_directory(temp / "dir");
    write_text(temp / "file", "x");
    struct Case {
        fs::path path;
        int error;
    };
    const Case cases[] = {
        {temp / "dir", ERROR_ACCESS_DENIED},
        {temp / "missing/f", ERROR_PATH_NOT_FOUND},
        {temp / "file/f", ERROR_PATH_NOT_FOUND},
        {temp.path() / with_nul, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(write_file(c.path, std::string_view("x"))), c.error) << c.path;
    // The NUL must not have cut the name short to "a".
    EXPECT_FALSE(fs::exists(temp / "a"));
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
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> plant; // false: the system refused the planting
    };
    auto leftover = [](DWORD attributes) {
        return [=](const fs::path& at) {
            write_text(at, "a leftover longer than the new text");
            return SetFileAttributesW(at.c_str(), attributes) != 0;
        };
    };
    const Case cases[] = {
        {"symbolic link",
         [&](const fs::path& at) {
             return CreateSymbolicLinkW(at.c_str(), (temp / "victim").c_str(), 0) != 0;
         }},
        {"hard link",
         [&](const fs::path& at) {
             return CreateHardLinkW(at.c_str(), (temp / "victim").c_str(), nullptr) != 0;
         }},
        {"hidden", leftover(FILE_ATTRIBUTE_HIDDEN)},
        {"read-only", leftover(FILE_ATTRIBUTE_READONLY)},
        {"system", leftover(FILE_ATTRIBUTE_SYSTEM)},
        {"hidden, system, read-only",
         leftover(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)},
    };
    for (const auto& c : cases) {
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

TEST(FileOps, ReadFileReadsOnlyFilesOnADiskUpToTheCap) {
    TempFolder temp;
    fs::create_directory(temp / "folder");
    write_text(temp / "over-cap", std::string(max_local_file_size + 1, 'c'));
    write_text(temp / "at-cap", std::string(max_local_file_size, 'c'));
    write_text(temp / "small", "twelve bytes");
    // A pipe whose server never writes: a blocking read would never return.
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\zr-file-ops-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct Case {
        fs::path path;
        std::size_t cap;
        int error; // 0: read whole
    };
    // clang-format off
    const Case cases[] = {
        {pipe_name,        max_local_file_size, ERROR_INVALID_PARAMETER},
        {L"NUL",           max_local_file_size, ERROR_INVALID_PARAMETER},
        {temp / "folder",  max_local_file_size, ERROR_ACCESS_DENIED},
        {temp / "over-cap", max_local_file_size, ERROR_FILE_TOO_LARGE},
        {temp / "at-cap",  max_local_file_size, 0},
        {temp / "small",   12,                  0},
        {temp / "small",   11,                  ERROR_FILE_TOO_LARGE},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto read = read_file(c.path, c.cap);
        EXPECT_EQ(read ? 0 : read.error().code, c.error) << c.path << " cap " << c.cap;
        if (read) {
            EXPECT_EQ(*read, read_text(c.path)) << c.path;
        }
    }
    CloseHandle(pipe);
}

TEST(FileOps, LinkAsideKeepsTheOldBytesThroughAReplacement) {
    TempFolder temp;
    write_text(temp / "settings.json", "old bytes");
    struct Case {
        fs::path file;
        const char* aside;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {temp / "settings.json", "settings.json.old", 0},
        {temp / "settings.json", "settings.json.old", ERROR_ALREADY_EXISTS},
        {temp / "missing.json",  "missing.old",       ERROR_FILE_NOT_FOUND},
        {temp / "settings.json", "a\\b",            ERROR_INVALID_PARAMETER},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(error_of(link_aside(c.file, c.aside)), c.error) << c.file << " " << c.aside;
    ASSERT_EQ(error_of(replace_file(temp / "settings.json", "new", FileMode::Normal,
                                    AtALink::ReplaceTheFileItNames)),
              0);
    EXPECT_EQ(read_text(temp / "settings.json"), "new");
    EXPECT_EQ(read_text(temp / "settings.json.old"), "old bytes");
    EXPECT_FALSE(fs::exists(temp / "missing.old"));
}

TEST(FileOps, ReadFileAnswersTheWholeContent) {
    TempFolder temp;
    std::string big(200'000, 'x');
    big += "end";
    write_text(temp / "big", big);
    EXPECT_EQ(read_file(temp / "big").value(), big);
    EXPECT_EQ(read_file(temp / "missing").error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read_file(temp.path() / with_nul).error().code, ERROR_INVALID_PARAMETER);
}

// A SID from its string form, freed with the owner.
struct SidFreer {
    void operator()(void* sid) const { LocalFree(sid); }
};
using Sid = std::unique_ptr<void, SidFreer>;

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

TEST(FileOps, ExistsAndIsRegularFileTreatFailuresAsNo) {
    TempFolder temp;
    write_text(temp / "file", "x");
    fs::create_directory(temp / "dir");
    write_text(temp / "a", "x"); // what a path cut at its NUL would name
    struct Case {
        fs::path path;
        bool exists, regular;
    };
    const Case cases[] = {
        {temp / "file", true, true},         {temp / "dir", true, false},
        {temp / "dir/", true, false},        {temp / "missing", false, false},
        {temp / "file/below", false, false}, {temp.path() / with_nul, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::platform::exists(c.path), c.exists) << c.path;
        EXPECT_EQ(zr::platform::is_regular_file(c.path), c.regular) << c.path;
    }
}

TEST(FileOps, RenameReplacesFilesAndMovesFolders) {
    TempFolder temp;
    write_text(temp / "new", "new");
    write_text(temp / "old", "old");
    ASSERT_EQ(error_of(rename_replace(temp / "new", temp / "old")), 0);
    EXPECT_EQ(read_text(temp / "old"), "new");
    EXPECT_FALSE(fs::exists(temp / "new"));

    fs::create_directories(temp / "folder/inside");
    ASSERT_EQ(error_of(rename_replace(temp / "folder", temp / "moved")), 0);
    EXPECT_TRUE(fs::is_directory(temp / "moved/inside"));

    // A file held open without delete sharing cannot be renamed: that is how a running
    // launcher is kept in place.
    write_text(temp / "held", "held");
    HANDLE held = CreateFileW((temp / "held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    fs::create_directories(temp / "full/x");
    struct Case {
        fs::path from, to;
        int error;
    };
    const Case cases[] = {
        {temp / "missing", temp / "x", ERROR_FILE_NOT_FOUND},
        {temp / "held", temp / "aside", ERROR_SHARING_VIOLATION},
        // Refused with access denied, retried through the handle, refused again.
        {temp / "old", temp / "full", ERROR_ACCESS_DENIED},
        {temp / "old", temp.path() / with_nul, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(rename_replace(c.from, c.to)), c.error) << c.from << " -> " << c.to;
    CloseHandle(held);
    EXPECT_EQ(read_text(temp / "held"), "held");
    EXPECT_EQ(read_text(temp / "old"), "new");
    EXPECT_TRUE(fs::is_directory(temp / "full/x"));
}

TEST(FileOps, RemoveFileAndSyncFolder) {
    TempFolder temp;
    write_text(temp / "f", "x");
    EXPECT_EQ(error_of(remove_file(temp / "f")), 0);
    EXPECT_FALSE(fs::exists(temp / "f"));
    EXPECT_EQ(error_of(remove_file(temp / "f")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error_of(sync_folder(temp.path())), 0);
    EXPECT_EQ(error_of(sync_folder(temp / "missing")), ERROR_FILE_NOT_FOUND);
}

} // namespace

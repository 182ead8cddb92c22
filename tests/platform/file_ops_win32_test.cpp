// The file operations' cases that only Windows has: either separator, attributes, hard links,
// named pipes and devices, and files held open. The contract both systems share is in
// file_ops_test.cpp.

#include "../support/planted_files_win32.h"
#include "../support/temp_folder.h"
#include "file_ops_test.h"

#include <windows.h>

#include <functional>
#include <gtest/gtest.h>
#include <iostream>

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

} // namespace

// The file operations' contract on every system; each system's codes and its own cases are in
// file_ops_posix_test.cpp and file_ops_win32_test.cpp.

#include "file_ops_test.h"

#include "../support/temp_folder.h"
#include "platform/large_buffer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace zr::platform;
using zr::test::error_of;
using zr::test::k_with_nul;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::write_text;
namespace fs = std::filesystem;

const zr::test::FileOpsCodes& codes = zr::test::k_file_ops_codes;

TEST(FileOps, CreateFoldersMakesParentsAndAcceptsExistingFolders) {
    TempFolder temp;
    write_text(temp / "file", "x");
    struct Case {
        fs::path path;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {temp / "a/b/c",                 0},
        {temp / "a/b/c",                 0}, // again: already there
        {temp / "a/b/",                  0},
        {temp / "trail//x//",            0},
        {temp.path().root_path(),        0}, // the root
        {temp / "file",                  codes.exists},
        {temp / "file/sub/deeper",       codes.folders_below_a_file},
        {"",                             codes.path_not_found},
        {temp.path() / k_with_nul,       codes.invalid},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(error_of(create_folders(c.path)), c.error) << c.path;
    EXPECT_TRUE(fs::is_directory(temp / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(temp / "trail/x"));
    EXPECT_FALSE(fs::exists("a"));
}

TEST(FileOps, CreateFoldersWorksFromARelativePath) {
    TempFolder temp;
    auto previous = fs::current_path();
    fs::current_path(temp.path());
    EXPECT_EQ(error_of(create_folders("rel/one/two")), 0);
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

    // A large write from a large block, with an odd tail, over a longer file.
    LargeBuffer content;
    content.reserve((3 << 20) + 4097);
    for (std::size_t i = 0; i < content.capacity(); ++i)
        content.push_back(static_cast<std::uint8_t>(i * 7 + i / 4096));
    for (auto durability : {Durability::FlushedToDisk, Durability::WhenTheSystemLikes}) {
        write_text(file, std::string(5 << 20, 'o'));
        ASSERT_EQ(error_of(write_file(file, content, FileMode::Executable, durability)), 0);
        const std::string written = read_text(file);
        EXPECT_TRUE(
            std::equal(content.begin(), content.end(), written.begin(), written.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    }
    const std::vector<std::uint8_t> empty;
    ASSERT_EQ(error_of(write_file(temp / "empty", empty, FileMode::Executable,
                                  Durability::FlushedToDisk)),
              0);
    EXPECT_EQ(fs::file_size(temp / "empty"), 0u);
    ASSERT_EQ(error_of(write_file(temp / "empty text", std::string_view())), 0);
    EXPECT_EQ(fs::file_size(temp / "empty text"), 0u);
}

TEST(FileOps, WriteFileReportsTheSystemError) {
    TempFolder temp;
    fs::create_directory(temp / "dir");
    write_text(temp / "file", "x");
    struct Case {
        fs::path path;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {temp / "dir",             codes.is_folder},
        {temp / "missing/f",       codes.path_not_found},
        {temp / "file/f",          codes.below_a_file},
        {temp.path() / k_with_nul, codes.invalid},
        {"",                       codes.path_not_found},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(error_of(write_file(c.path, std::string_view("x"))), c.error) << c.path;
    // The NUL must not have cut the name short to "a".
    EXPECT_FALSE(fs::exists(temp / "a"));
}

TEST(FileOps, ReadFileAnswersTheWholeContent) {
    TempFolder temp;
    std::string big(200'000, 'x');
    big += "end";
    write_text(temp / "big", big);
    EXPECT_EQ(read_file(temp / "big").value(), big);
    EXPECT_EQ(read_file(temp / "missing").error().code, codes.not_found);
    EXPECT_EQ(read_file("").error().code, codes.path_not_found);
    EXPECT_EQ(read_file(temp.path() / k_with_nul).error().code, codes.invalid);
}

TEST(FileOps, ReadFileReadsWholeFilesUpToTheCap) {
    // Pipes and devices, which a reader must not wait on, are each system's own cases.
    TempFolder temp;
    fs::create_directory(temp / "folder");
    write_text(temp / "at-cap", std::string(max_local_file_size, 'c'));
    write_text(temp / "over-cap", std::string(max_local_file_size + 1, 'c'));
    write_text(temp / "small", "twelve bytes");
    struct Case {
        fs::path path;
        std::size_t cap;
        int error; // 0: read whole
    };
    // clang-format off
    const Case cases[] = {
        {temp / "folder",   max_local_file_size, codes.is_folder},
        {temp / "over-cap", max_local_file_size, codes.too_large},
        {temp / "at-cap",   max_local_file_size, 0},
        {temp / "small",    12,                  0},
        {temp / "small",    11,                  codes.too_large},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto read = read_file(c.path, c.cap);
        EXPECT_EQ(read ? 0 : read.error().code, c.error) << c.path << " cap " << c.cap;
        if (read) {
            EXPECT_EQ(*read, read_text(c.path)) << c.path;
        }
    }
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
        {temp / "settings.json", "settings.json.old", codes.exists},
        {temp / "missing.json",  "missing.old",       codes.not_found},
        {temp / "settings.json", "a/b",               codes.invalid},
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
    EXPECT_FALSE(fs::exists(temp / "a"));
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
    // clang-format off
    const Case cases[] = {
        {temp / "file",            true,  true},
        {temp / "dir",             true,  false},
        {temp / "dir/",            true,  false},
        {temp / "missing",         false, false},
        {temp / "file/below",      false, false},
        {temp.path() / k_with_nul, false, false},
    };
    // clang-format on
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

    fs::create_directories(temp / "full/x");
    struct Case {
        fs::path from, to;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {temp / "missing", temp / "x",                codes.not_found},
        // On Windows: refused with access denied, retried through the handle, refused again.
        {temp / "old",     temp / "full",             codes.is_folder},
        {temp / "old",     temp.path() / k_with_nul,  codes.invalid},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(error_of(rename_replace(c.from, c.to)), c.error) << c.from << " -> " << c.to;
    EXPECT_EQ(read_text(temp / "old"), "new");
    EXPECT_TRUE(fs::is_directory(temp / "full/x"));
}

TEST(FileOps, RemoveFileAndSyncFolder) {
    TempFolder temp;
    write_text(temp / "f", "x");
    EXPECT_EQ(error_of(remove_file(temp / "f")), 0);
    EXPECT_FALSE(fs::exists(temp / "f"));
    EXPECT_EQ(error_of(remove_file(temp / "f")), codes.not_found);
    EXPECT_EQ(error_of(sync_folder(temp.path())), 0);
    EXPECT_EQ(error_of(sync_folder(temp / "missing")), codes.not_found);
}

} // namespace

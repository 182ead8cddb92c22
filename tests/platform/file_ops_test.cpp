#include "platform/file_ops.h"
#include "platform/large_buffer.h"
#include "temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zr::platform;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::write_text;
namespace fs = std::filesystem;

int error_of(const OsResult<void>& result) {
    return result ? 0 : result.error().code;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

const fs::path with_nul(std::string("a\0b", 3));

TEST(FileOps, CreateFoldersMakesParentsAndAcceptsExistingFolders) {
    TempFolder temp;
    write_text(temp / "file", "x");
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {(temp / "a/b/c").native(), 0},
        {(temp / "a/b/c").native(), 0}, // again: already there
        {(temp / "a/b/").native(), 0},
        {(temp / "trail//x//").native(), 0},
        {(temp / "file").native(), EEXIST},
        {(temp / "file/sub/deeper").native(), ENOTDIR},
        {"", ENOENT},
        {with_nul.native(), EINVAL},
    };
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
    EXPECT_EQ(error_of(create_folders("rel/one")), 0);
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(temp / "rel/one"));
}

TEST(FileOps, WriteFileCreatesTruncatesAndSetsTheMode) {
    TempFolder temp;
    auto file = temp / "f";
    ASSERT_EQ(error_of(write_file(file, std::string_view("a longer first text"))), 0);
    ASSERT_EQ(error_of(write_file(file, std::string_view("short"), FileMode::Normal,
                                  Durability::FlushedToDisk)),
              0);
    EXPECT_EQ(read_text(file), "short");
    EXPECT_EQ(mode_of(file) & 0111, 0u);

    // An existing file that is not executable becomes exactly 0755.
    ::chmod(file.c_str(), 0600);
    ASSERT_EQ(error_of(write_file(file, std::string_view("#!"), FileMode::Executable)), 0);
    EXPECT_EQ(mode_of(file), 0755u);

    std::vector<std::uint8_t> empty;
    ASSERT_EQ(error_of(write_file(temp / "empty", empty, FileMode::Executable,
                                  Durability::FlushedToDisk)),
              0);
    EXPECT_EQ(fs::file_size(temp / "empty"), 0u);
    EXPECT_EQ(mode_of(temp / "empty"), 0755u);
}

// Whether `folder`'s file system takes writes that skip the page cache.
bool takes_direct_writes(const fs::path& folder) {
    auto probe = folder / "direct-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0600);
    if (fd >= 0)
        ::close(fd);
    fs::remove(probe);
    return fd >= 0;
}

// How many of the first `bytes` of `file` are in the page cache, in pages.
std::size_t cached_pages(const fs::path& file, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    int fd = ::open(file.c_str(), O_RDONLY);
    void* view = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    ::mincore(view, bytes, resident.data());
    ::munmap(view, bytes);
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

TEST(FileOps, FlushedWritesOfLargeBlocksSkipTheCacheAndKeepEveryByte) {
    // Three megabytes and a bit: the aligned head goes past the page cache where the file
    // system allows it, the odd tail through it.
    LargeBuffer content;
    content.reserve((3 << 20) + 4097);
    for (std::size_t i = 0; i < content.capacity(); ++i)
        content.push_back(static_cast<std::uint8_t>(i * 7 + i / 4096));
    const std::span<const std::uint8_t> all(content);
    const std::size_t head = all.size() / k_large_block_alignment * k_large_block_alignment;

    TempFolder disk;
    // tmpfs refuses unbuffered files: the write falls back to the cache.
    const bool shm = fs::is_directory("/dev/shm");
    struct Case {
        std::string name;
        fs::path folder;
        std::span<const std::uint8_t> bytes;
        Durability durability;
        bool skips_cache;
    };
    const bool direct = takes_direct_writes(disk.path());
    const Case cases[] = {
        {"aligned, flushed", disk.path(), all, Durability::FlushedToDisk, direct},
        {"not aligned", disk.path(), all.subspan(1), Durability::FlushedToDisk, false},
        {"not flushed", disk.path(), all, Durability::WhenTheSystemLikes, false},
        {"tmpfs", shm ? fs::path("/dev/shm") : disk.path(), all, Durability::FlushedToDisk, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = c.folder / ("zr-file-ops-" + std::to_string(::getpid()));
        write_text(file, std::string(5 << 20, 'o')); // longer: must be truncated
        ASSERT_EQ(error_of(write_file(file, c.bytes, FileMode::Executable, c.durability)), 0);
        EXPECT_EQ(mode_of(file), 0755u);
        // Before anything reads the file back into the cache.
        if (c.skips_cache) {
            EXPECT_EQ(cached_pages(file, head), 0u);
        }
        const std::string written = read_text(file);
        EXPECT_TRUE(
            std::equal(c.bytes.begin(), c.bytes.end(), written.begin(), written.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
        fs::remove(file);
    }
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
        {temp / "dir", EISDIR},
        {temp / "missing/f", ENOENT},
        {temp / "file/f", ENOTDIR},
        {temp / with_nul, EINVAL},
    };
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
    EXPECT_EQ(read_file(temp / "missing").error().code, ENOENT);
    EXPECT_EQ(read_file(temp / with_nul).error().code, EINVAL);
}

TEST(FileOps, ExistsAndIsRegularFileFollowLinksAndTreatFailuresAsNo) {
    TempFolder temp;
    write_text(temp / "file", "x");
    fs::create_directory(temp / "dir");
    fs::create_symlink(temp / "file", temp / "link-to-file");
    fs::create_symlink(temp / "dir", temp / "link-to-dir");
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    fs::create_symlink(temp / "loop", temp / "loop");
    write_text(temp / "a", "x"); // what a path cut at its NUL would name
    struct Case {
        fs::path path;
        bool exists, regular;
    };
    const Case cases[] = {
        {temp / "file", true, true},         {temp / "dir", true, false},
        {temp / "link-to-file", true, true}, {temp / "link-to-dir", true, false},
        {temp / "dangling", false, false},   {temp / "loop", false, false},
        {temp / "missing", false, false},    {temp / "file/below", false, false},
        {temp / with_nul, false, false},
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

    fs::create_directories(temp / "full/x");
    struct Case {
        fs::path from, to;
        int error;
    };
    const Case cases[] = {
        {temp / "missing", temp / "x", ENOENT},
        {temp / "old", temp / "full", EISDIR},
        {temp / "moved", temp / "full", ENOTEMPTY},
        {temp / "old", temp / with_nul, EINVAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(rename_replace(c.from, c.to)), c.error) << c.from << " -> " << c.to;
}

TEST(FileOps, RemoveFileAndSyncFolder) {
    TempFolder temp;
    write_text(temp / "f", "x");
    EXPECT_EQ(error_of(remove_file(temp / "f")), 0);
    EXPECT_FALSE(fs::exists(temp / "f"));
    EXPECT_EQ(error_of(remove_file(temp / "f")), ENOENT);
    EXPECT_EQ(error_of(sync_folder(temp.path())), 0);
    EXPECT_EQ(error_of(sync_folder(temp / "missing")), ENOENT);
}

} // namespace

// The file operations' cases that only POSIX systems have: permissions from the umask, symbolic
// links, special files, full disks and the page cache. The contract both systems share is in
// file_ops_test.cpp.

#include "../support/file_modes_posix.h"
#include "../support/temp_folder.h"
#include "file_ops_test.h"
#include "platform/large_buffer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zr::test {

// clang-format off
const FileOpsCodes k_file_ops_codes = {
    .not_found            = ENOENT,
    .path_not_found       = ENOENT,
    .exists               = EEXIST,
    .invalid              = EINVAL,
    .is_folder            = EISDIR,
    .below_a_file         = ENOTDIR,
    .folders_below_a_file = ENOTDIR,
    .too_large            = EFBIG,
};
// clang-format on

} // namespace zr::test

namespace {

using zr::test::current_umask;
using zr::test::mode_of;
using namespace zr::platform;
using zr::test::error_of;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::write_text;
namespace fs = std::filesystem;

// The names in `folder`, sorted, so that a leftover temporary file shows.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

std::string link_target(const fs::path& link) {
    return fs::is_symlink(link) ? fs::read_symlink(link).native() : "(no link)";
}

TEST(FileOps, WriteFileReplacesWhatWasThereWithANewFile) {
    TempFolder temp;
    auto file = temp / "f";
    ASSERT_EQ(error_of(write_file(file, std::string_view("a longer first text"))), 0);
    ASSERT_EQ(error_of(write_file(file, std::string_view("short"), FileMode::Normal,
                                  Durability::FlushedToDisk)),
              0);
    EXPECT_EQ(mode_of(file), 0666u & ~current_umask());

    // An existing file's mode does not carry over: the file is a new one.
    ::chmod(file.c_str(), 0600);
    ASSERT_EQ(error_of(write_file(file, std::string_view("#!"), FileMode::Executable)), 0);
    EXPECT_EQ(mode_of(file), 0777u & ~current_umask());

    std::vector<std::uint8_t> empty;
    ASSERT_EQ(error_of(write_file(temp / "empty", empty, FileMode::Executable,
                                  Durability::FlushedToDisk)),
              0);
    EXPECT_EQ(fs::file_size(temp / "empty"), 0u);
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"empty", "f"}));
}

TEST(FileOps, NewFilesTakeTheirModeFromTheUmask) {
    TempFolder temp;
    struct Case {
        mode_t umask;
        FileMode mode;
        mode_t written, replaced; // by write_file, and by replace_file for a new name
    };
    const Case cases[] = {
        {022, FileMode::Executable, 0755, 0755}, {077, FileMode::Executable, 0700, 0700},
        {002, FileMode::Executable, 0775, 0775}, {022, FileMode::Normal, 0644, 0644},
        {027, FileMode::Normal, 0640, 0640},     {0, FileMode::Normal, 0666, 0666},
    };
    for (const auto& c : cases) {
        // The umask belongs to the whole process: each case sets it in a child.
        auto outcome = zr::test::in_child([&] {
            ::umask(c.umask);
            auto written = temp / ("w" + std::to_string(c.umask));
            auto replaced = temp / ("r" + std::to_string(c.umask));
            if (!write_file(written, std::string_view("x"), c.mode) ||
                !replace_file(replaced, "x", c.mode, AtALink::ReplaceTheLink))
                return std::string("write failed");
            return std::to_string(mode_of(written)) + " " + std::to_string(mode_of(replaced));
        });
        EXPECT_EQ(outcome.text, std::to_string(c.written) + " " + std::to_string(c.replaced))
            << std::oct << c.umask;
        fs::remove(temp / ("w" + std::to_string(c.umask)));
        fs::remove(temp / ("r" + std::to_string(c.umask)));
    }
}

TEST(FileOps, WriteFileNeverWritesThroughALink) {
    // A link planted at the name must never lead the bytes, or a change of mode, to the file
    // it names: the link is replaced by a new file.
    TempFolder temp;
    fs::create_directories(temp / "elsewhere/folder");
    struct Case {
        const char* name;
        fs::path link_to;
    };
    const Case cases[] = {
        {"to a file", temp / "elsewhere/victim"},
        {"to a missing file", temp / "elsewhere/would-be-created"},
        {"to a folder", temp / "elsewhere/folder"},
        {"to itself", temp / "work/to itself"},
    };
    fs::create_directories(temp / "work");
    write_text(temp / "elsewhere/victim", "precious");
    ::chmod((temp / "elsewhere/victim").c_str(), 0600);
    for (const auto& c : cases) {
        auto name = temp / "work" / c.name;
        fs::create_symlink(c.link_to, name);
        ASSERT_EQ(error_of(write_file(name, std::string_view("new"), FileMode::Executable,
                                      Durability::FlushedToDisk)),
                  0)
            << c.name;
        EXPECT_FALSE(fs::is_symlink(name)) << c.name;
        EXPECT_EQ(read_text(name), "new") << c.name;
    }
    EXPECT_EQ(read_text(temp / "elsewhere/victim"), "precious");
    EXPECT_EQ(mode_of(temp / "elsewhere/victim"), 0600u);
    EXPECT_EQ(names_in(temp / "elsewhere"), (std::vector<std::string>{"folder", "victim"}));
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere/folder"));
}

TEST(FileOps, ReplaceFileKeepsTheModeAndFollowsLinksOnlyWhenAsked) {
    TempFolder temp;
    auto work = temp / "work";
    fs::create_directories(work);
    fs::create_directories(temp / "dotfiles/deeper");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare; // given the name to replace
        AtALink at_a_link;
        int error;
        std::string link_after; // what the name links to afterwards, or "(no link)"
        fs::path written;       // where "new" must be found
        mode_t mode;            // of `written`
    };
    const mode_t fresh = 0666 & ~current_umask();
    auto file_with = [](const std::string& text, mode_t mode) {
        return [=](const fs::path& at) {
            write_text(at, text);
            ::chmod(at.c_str(), mode);
        };
    };
    auto link_to = [](const std::string& target) {
        return [=](const fs::path& at) { fs::create_symlink(target, at); };
    };
    const Case cases[] = {
        {"new name", [](const fs::path&) {}, AtALink::ReplaceTheLink, 0, "(no link)",
         work / "new name", fresh},
        {"old file keeps its mode", file_with("old", 0600), AtALink::ReplaceTheLink, 0, "(no link)",
         work / "old file keeps its mode", 0600},
        {"old executable", file_with("old", 0751), AtALink::ReplaceTheFileItNames, 0, "(no link)",
         work / "old executable", 0751},
        {"absolute link, followed",
         [&](const fs::path& at) {
             file_with("old", 0640)(temp / "dotfiles/a");
             link_to((temp / "dotfiles/a").native())(at);
         },
         AtALink::ReplaceTheFileItNames, 0, (temp / "dotfiles/a").native(), temp / "dotfiles/a",
         0640},
        {"chain of relative links, followed",
         [&](const fs::path& at) {
             file_with("old", 0604)(temp / "dotfiles/deeper/b");
             link_to("deeper/b")(temp / "dotfiles/hop");
             link_to("../dotfiles/hop")(at);
         },
         AtALink::ReplaceTheFileItNames, 0, "../dotfiles/hop", temp / "dotfiles/deeper/b", 0604},
        // Creating the file a dangling link names would create it wherever the link's
        // owner chose.
        {"dangling link, not followed to create",
         link_to("../dotfiles/c"),
         AtALink::ReplaceTheFileItNames,
         ENOENT,
         "../dotfiles/c",
         {},
         0},
        {"link replaced itself",
         [&](const fs::path& at) {
             file_with("untouched", 0600)(temp / "dotfiles/d");
             link_to((temp / "dotfiles/d").native())(at);
         },
         AtALink::ReplaceTheLink, 0, "(no link)", work / "link replaced itself", fresh},
        {"link loop",
         link_to("link loop"),
         AtALink::ReplaceTheFileItNames,
         ELOOP,
         "link loop",
         {},
         0},
        {"folder in the way",
         [](const fs::path& at) { fs::create_directories(at / "x"); },
         AtALink::ReplaceTheLink,
         EISDIR,
         "(no link)",
         {},
         0},
    };
    for (const auto& c : cases) {
        auto name = work / c.name;
        c.prepare(name);
        EXPECT_EQ(error_of(replace_file(name, "new", FileMode::Normal, c.at_a_link)), c.error)
            << c.name;
        EXPECT_EQ(link_target(name), c.link_after) << c.name;
        if (!c.written.empty()) {
            EXPECT_EQ(read_text(c.written), "new") << c.name;
            EXPECT_EQ(mode_of(c.written), c.mode) << c.name;
        }
    }
    EXPECT_EQ(read_text(temp / "dotfiles/d"), "untouched");
    EXPECT_FALSE(fs::exists(temp / "dotfiles/c"));
    // No temporary file is left beside any of them.
    for (const auto& folder : {work, temp / "dotfiles", temp / "dotfiles/deeper"})
        for (const auto& name : names_in(folder))
            EXPECT_FALSE(name.starts_with(".")) << folder / name;
    EXPECT_EQ(error_of(replace_file(temp.path() / zr::test::k_with_nul, "x", FileMode::Normal,
                                    AtALink::ReplaceTheLink)),
              EINVAL);
}

// Runs `body` in a child whose own mount namespace holds a full 64 KiB file system at
// `folder`; answers "skip" where the system does not allow that.
zr::test::ChildOutcome on_a_full_disk(const fs::path& folder,
                                      const std::function<std::string()>& body) {
    return zr::test::in_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            return "skip";
        return body();
    });
}

TEST(FileOps, ADiskThatRefusesTheBytesLeavesTheOldFileWhole) {
    // Two ways for the disk to refuse: a real full file system, and the file size limit of
    // the process (the only one available where mounting is not allowed).
    TempFolder temp;
    const std::string old_text = "{\"player_name\": \"Тимофей\"}";
    const std::string new_text(100'000, 'n');
    struct Case {
        const char* name;
        bool full_file_system;
        std::string error; // as the user would read it
    };
    const Case cases[] = {
        {"full file system", true, system_error_text(ENOSPC)},
        {"file size limit", false, system_error_text(EFBIG)},
    };
    for (const auto& c : cases) {
        auto folder = temp / c.name;
        fs::create_directories(folder);
        auto attempt = [&]() -> std::string {
            auto file = folder / "settings.json";
            write_text(file, old_text);
            if (c.full_file_system) {
                // Fill what is left, so that no byte of the new text fits.
                std::string filler(1 << 20, 'f');
                int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
                while (::write(fd, filler.data(), filler.size()) > 0) {
                }
                ::close(fd);
            } else {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit {
                    1000, 1000
                };
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            auto replaced =
                replace_file(file, new_text, FileMode::Normal, AtALink::ReplaceTheFileItNames);
            std::string result = replaced ? "replaced" : system_error_text(replaced.error());
            result += "\n" + read_text(file);
            for (const auto& name : names_in(folder))
                result += "\n" + name;
            return result;
        };
        auto outcome =
            c.full_file_system ? on_a_full_disk(folder, attempt) : zr::test::in_child(attempt);
        if (outcome.text == "skip") {
            std::cout << "[ SKIPPED  ] " << c.name << ": mounting is not allowed here\n";
            continue;
        }
        std::string expected = c.error + "\n" + old_text;
        if (c.full_file_system)
            expected += "\nfiller";
        expected += "\nsettings.json";
        EXPECT_EQ(outcome.text, expected) << c.name;
    }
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
        EXPECT_EQ(mode_of(file), 0777u & ~current_umask());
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

// Makes a socket file at `path` (a name that holds no bytes and cannot be opened); false
// when the system refused.
bool make_socket_file(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return made;
}

TEST(FileOps, ReadFileRefusesPipesDevicesAndSockets) {
    // A pipe that nobody writes to would hold a blocking reader forever, and /dev/zero would
    // grow it without end: each answers an error at once.
    TempFolder temp;
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    fs::create_symlink(temp / "pipe", temp / "link-to-pipe");
    fs::create_symlink("/dev/zero", temp / "link-to-zero");
    ASSERT_TRUE(make_socket_file(temp / "socket"));
    const fs::path cases[] = {
        temp / "pipe",         temp / "link-to-pipe", "/dev/zero",
        temp / "link-to-zero", "/dev/null",           temp / "socket",
    };
    for (const auto& path : cases) {
        auto read = read_file(path);
        EXPECT_EQ(read ? 0 : read.error().code, EINVAL) << path;
    }
}

TEST(FileOps, ReplaceFileLeavesDevicesPipesAndSocketsAlone) {
    // A settings file linked to /dev/null is a way to keep a program from saving settings;
    // replacing what the link names would replace the device itself.
    TempFolder temp;
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(make_socket_file(temp / "socket"));
    fs::create_symlink("/dev/null", temp / "link-to-null");
    struct Case {
        fs::path path;
        AtALink at_a_link;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {temp / "pipe",         AtALink::ReplaceTheFileItNames, EINVAL},
        {temp / "pipe",         AtALink::ReplaceTheLink,        EINVAL},
        {temp / "socket",       AtALink::ReplaceTheLink,        EINVAL},
        {temp / "link-to-null", AtALink::ReplaceTheFileItNames, EINVAL},
        {temp / "link-to-null", AtALink::ReplaceTheLink,        0},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(error_of(replace_file(c.path, "x", FileMode::Normal, c.at_a_link)), c.error)
            << c.path;
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(::lstat((temp / "pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(read_text(temp / "link-to-null"), "x"); // the link itself was replaced
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"link-to-null", "pipe", "socket"}));
}

TEST(FileOps, LinkAsideThroughALinkNamesTheFileItLeadsTo) {
    TempFolder temp;
    write_text(temp / "dotfiles/real.json", "linked old");
    fs::create_directories(temp / "config");
    fs::create_symlink("../dotfiles/real.json", temp / "config/settings.json");
    ASSERT_EQ(error_of(link_aside(temp / "config/settings.json", "real.json.old")), 0);
    ASSERT_EQ(error_of(replace_file(temp / "config/settings.json", "new", FileMode::Normal,
                                    AtALink::ReplaceTheFileItNames)),
              0);
    EXPECT_EQ(read_text(temp / "config/settings.json"), "new");
    EXPECT_EQ(read_text(temp / "dotfiles/real.json.old"), "linked old");
    EXPECT_TRUE(fs::is_symlink(temp / "config/settings.json"));
    EXPECT_FALSE(fs::exists(temp / "config/real.json.old"));
}

TEST(FileOps, LinksOfOtherUsersAreNotFollowed) {
    // Root run with someone else's home must not go where that someone's links point, for
    // reading, writing, replacing or making folders. Links of root itself are followed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give links to another user";
    constexpr uid_t other = 4242;
    TempFolder temp;
    auto system = temp / "system";
    write_text(system / "root-file", "{\"root\": true}");
    fs::create_directories(system / "folder");
    auto home = temp / "home";
    fs::create_directories(home);
    auto their_link = [&](const std::string& name, const fs::path& target) {
        fs::create_symlink(target, home / name);
        ::lchown((home / name).c_str(), other, other);
    };
    their_link("to-root-file", system / "root-file");
    their_link("to-folder", system / "folder");
    their_link("dangling", system / "would-be-created");
    fs::create_symlink(system / "root-file", home / "roots-own-link");
    const fs::path through_folder = home / "to-folder" / "file";
    struct Case {
        const char* name;
        std::function<int()> attempt;
        int error;
    };
    auto read_error = [](const fs::path& path) {
        auto read = read_file(path);
        return read ? 0 : read.error().code;
    };
    const Case cases[] = {
        {"read through their link", [&] { return read_error(home / "to-root-file"); }, EACCES},
        {"read below their link", [&] { return read_error(through_folder); }, EACCES},
        {"read through root's link", [&] { return read_error(home / "roots-own-link"); }, 0},
        {"replace what it names",
         [&] {
             return error_of(replace_file(home / "to-root-file", "x", FileMode::Normal,
                                          AtALink::ReplaceTheFileItNames));
         },
         EACCES},
        {"replace below their link",
         [&] {
             return error_of(
                 replace_file(through_folder, "x", FileMode::Normal, AtALink::ReplaceTheLink));
         },
         EACCES},
        {"write below their link",
         [&] { return error_of(write_file(through_folder, std::string_view("x"))); }, EACCES},
        {"make folders below it", [&] { return error_of(create_folders(home / "to-folder/a/b")); },
         EACCES},
        {"link aside through it",
         [&] { return error_of(link_aside(home / "to-root-file", "aside")); }, EACCES},
        {"create at their dangling",
         [&] {
             return error_of(replace_file(home / "dangling", "x", FileMode::Normal,
                                          AtALink::ReplaceTheFileItNames));
         },
         EACCES},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.attempt(), c.error) << c.name;
    EXPECT_EQ(read_text(system / "root-file"), "{\"root\": true}");
    EXPECT_EQ(names_in(system), (std::vector<std::string>{"folder", "root-file"}));
    EXPECT_TRUE(fs::is_empty(system / "folder"));
}

TEST(FileOps, ExistsAndIsRegularFileFollowLinks) {
    TempFolder temp;
    write_text(temp / "file", "x");
    fs::create_directory(temp / "dir");
    fs::create_symlink(temp / "file", temp / "link-to-file");
    fs::create_symlink(temp / "dir", temp / "link-to-dir");
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    fs::create_symlink(temp / "loop", temp / "loop");
    struct Case {
        fs::path path;
        bool exists, regular;
    };
    // clang-format off
    const Case cases[] = {
        {temp / "link-to-file", true,  true},
        {temp / "link-to-dir",  true,  false},
        {temp / "dangling",     false, false},
        {temp / "loop",         false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(zr::platform::exists(c.path), c.exists) << c.path;
        EXPECT_EQ(zr::platform::is_regular_file(c.path), c.regular) << c.path;
    }
}

TEST(FileOps, RenameRefusesToReplaceAFolderThatHoldsSomething) {
    TempFolder temp;
    fs::create_directories(temp / "moved/inside");
    fs::create_directories(temp / "full/x");
    EXPECT_EQ(error_of(rename_replace(temp / "moved", temp / "full")), ENOTEMPTY);
    EXPECT_TRUE(fs::is_directory(temp / "moved/inside"));
    EXPECT_TRUE(fs::is_directory(temp / "full/x"));
}

} // namespace

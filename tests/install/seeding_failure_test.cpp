// Running out of memory after the launcher is placed must not fail the install. This test
// program replaces the global allocation functions (as the language allows any program to)
// so that an allocation above a size chosen by the test fails as it would under a memory
// limit; every other allocation goes to malloc as usual.

#include "../support/desktop_entry_check.h"
#include "../support/fake_user.h"
#include "install/launcher_file.h"

#include <atomic>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> refused_from{std::numeric_limits<std::size_t>::max()};

// Refuses allocations of `bytes` and more while it lives.
class MemoryLimit {
public:
    explicit MemoryLimit(std::size_t bytes) { refused_from = bytes; }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;
    ~MemoryLimit() { refused_from = std::numeric_limits<std::size_t>::max(); }
};

} // namespace

void* operator new(std::size_t size) {
    if (size < refused_from.load(std::memory_order_relaxed)) {
        if (void* memory = std::malloc(size == 0 ? 1 : size))
            return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

using namespace zr::install;
using zr::test::FakeUser;
using zr::test::read_text;
using zr::test::write_text;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().native().starts_with("_update_old-")
                            ? "_update_old-N.exe"
                            : entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SeedingFailure, OutOfMemoryWhileSeedingLeavesASuccessfulInstall) {
    // A settings file far larger than memory allows, yet within what the reader takes:
    // reading it fails half-way.
    const std::string huge = "{\"player_name\": \"" + std::string(900 << 10, 'p') + "\"}";
    struct Case {
        const char* name;
        bool own_file_huge, legacy_file_huge;
    };
    const Case cases[] = {
        {"launcher's own settings file", true, false},
        {"legacy settings file", false, true},
    };
    for (const auto& c : cases) {
        auto& user = FakeUser::fresh();
        for (auto [huge_here, file] : {std::pair(c.own_file_huge, user.settings_file()),
                                       std::pair(c.legacy_file_huge, user.legacy_file())}) {
            if (!huge_here)
                continue;
            fs::create_directories(file.parent_path());
            write_text(file, huge);
        }
        auto folder = user.games() / "z";
        fs::create_directories(folder);
        write_text(folder / "ZarnithRemake.exe", "old launcher");
        zr::platform::LargeBuffer bytes{'n', 'e', 'w'};
        zr::Result<void> installed;
        {
            MemoryLimit limit(256 << 10);
            installed =
                install_launcher(std::move(bytes), InstallFolder::resolve(folder.native()).value());
        }
        ASSERT_TRUE(installed) << c.name << ": " << installed.error();
        EXPECT_EQ(read_text(folder / "ZarnithRemake.exe"), "new") << c.name;
        // One older launcher moved aside, as for any reinstall; a retry is not needed.
        EXPECT_THAT(names_in(folder),
                    testing::ElementsAre("ZarnithRemake.exe", "_update_old-N.exe"))
            << c.name;
        // Seeding stopped without touching anything; the shortcut step still ran.
        if (c.own_file_huge) {
            EXPECT_EQ(read_text(user.settings_file()), huge) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(user.settings_file())) << c.name;
        }
        EXPECT_EQ(zr::test::desktop_entry_complaints(user.shortcut()), "") << c.name;
    }
}

} // namespace

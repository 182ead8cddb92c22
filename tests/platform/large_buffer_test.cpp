#include "platform/large_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using namespace zr::platform;

constexpr std::size_t k_mib = std::size_t{1} << 20;

bool aligned_to(const void* block, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

TEST(LargeBuffer, BlocksAreAlignedZeroFilledAndWritableToTheLastByte) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                             2 * k_mib - 1, 2 * k_mib, 3 * k_mib + 17}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<std::uint8_t*>(map_large_block(size));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(aligned_to(block, k_large_block_alignment));
        // Blocks of a large page and more start on one, so the system can back them with
        // large pages (Linux; Windows gives large pages to privileged processes only).
#ifndef _WIN32
        if (size >= 2 * k_mib) {
            EXPECT_TRUE(aligned_to(block, 2 * k_mib));
        }
#endif
        EXPECT_TRUE(std::all_of(block, block + size, [](std::uint8_t b) { return b == 0; }));
        std::fill(block, block + size, std::uint8_t{0xA5});
        EXPECT_TRUE(std::all_of(block, block + size, [](std::uint8_t b) { return b == 0xA5; }));
        unmap_large_block(block, size);
    }
}

#ifdef _WIN32
std::size_t resident_pages(const void* block, std::size_t bytes) {
    const std::size_t page = 4096;
    std::vector<PSAPI_WORKING_SET_EX_INFORMATION> pages((bytes + page - 1) / page);
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i].VirtualAddress =
            const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(block)) + i * page;
    if (!QueryWorkingSetEx(GetCurrentProcess(), pages.data(),
                           static_cast<DWORD>(pages.size() * sizeof pages[0])))
        return 0;
    return static_cast<std::size_t>(std::count_if(
        pages.begin(), pages.end(), [](const auto& p) { return p.VirtualAttributes.Valid != 0; }));
}
#else
std::size_t resident_pages(const void* block, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    ::mincore(const_cast<void*>(block), bytes, resident.data());
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}
#endif

// Waits until `pages` of the block are present (a guard against a hung test, not a
// measurement) and answers how many are.
std::size_t wait_for_pages(const void* block, std::size_t bytes, std::size_t pages) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (resident_pages(block, bytes) < pages && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return resident_pages(block, bytes);
}

TEST(LargeBuffer, PrefaultStaysABoundedDistanceAheadOfTheFilling) {
    const std::size_t size = 160 * k_mib + 5;
    const std::size_t page = 4096;
    const std::size_t ahead = BackgroundPrefault::k_ahead;
    [[maybe_unused]] const std::size_t step = BackgroundPrefault::k_step;
    auto* block = static_cast<std::uint8_t*>(map_large_block(size));
    ASSERT_NE(block, nullptr);
    {
        BackgroundPrefault prefault(block, size);
        // Nothing filled yet: the distance ahead becomes present, and no more, however long
        // the owner takes (a mirror that states a large length and sends nothing).
        EXPECT_GE(wait_for_pages(block, size, ahead / page), ahead / page);
#ifndef _WIN32 // Wine reports every committed page as present: no bound to see there
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LE(resident_pages(block, size), (ahead + step) / page);
#endif

        // The owner fills a part, as the body arrives, and says so.
        const std::size_t part = 40 * k_mib;
        const std::size_t piece = std::size_t{16} * 1024;
        for (std::size_t at = 0; at < part; at += piece) {
            std::fill(block + at, block + at + piece, std::uint8_t{7});
            prefault.filled(at + piece);
        }
        EXPECT_GE(wait_for_pages(block, size, (part + ahead) / page), (part + ahead) / page);
#ifndef _WIN32 // Wine reports every committed page as present: no bound to see there
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LE(resident_pages(block, size), (part + ahead + step) / page);
#endif

        // All of it filled: every page, the last partial one included, is present.
        prefault.filled(size);
        const std::size_t pages = (size + page - 1) / page;
        EXPECT_EQ(wait_for_pages(block, size, pages), pages);
        EXPECT_TRUE(std::all_of(block, block + part, [](std::uint8_t b) { return b == 7; }));
        EXPECT_TRUE(std::all_of(block + part, block + size, [](std::uint8_t b) { return b == 0; }));
    }
    unmap_large_block(block, size);

    // Stopped at once, it must be done with the block when it is gone: the block is unmapped
    // right after.
    for (int round = 0; round < 20; ++round) {
        auto* next = map_large_block(size);
        ASSERT_NE(next, nullptr);
        { BackgroundPrefault stopped(next, size); }
        {
            // Also while it waits for the owner.
            BackgroundPrefault waiting(next, size);
            waiting.filled(size / 2);
        }
        unmap_large_block(next, size);
    }
}

TEST(LargeBuffer, KeepsItsBytesWhenItGrowsPastItsReservation) {
    LargeBuffer buffer;
    buffer.reserve(3 * k_mib);
    EXPECT_EQ(buffer.capacity(), 3 * k_mib);
    std::vector<std::uint8_t> piece(std::size_t{16} * 1024);
    std::uint8_t next = 0;
    while (buffer.size() < 5 * k_mib + 3) {
        for (auto& b : piece)
            b = next++;
        buffer.insert(buffer.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(aligned_to(buffer.data(), k_large_block_alignment));
    std::uint8_t expected = 0;
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.end(), [&](std::uint8_t b) { return b == expected++; }));
}

} // namespace

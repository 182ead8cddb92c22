#include "platform/large_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
        // large pages.
        if (size >= 2 * k_mib) {
            EXPECT_TRUE(aligned_to(block, 2 * k_mib));
        }
        EXPECT_TRUE(std::all_of(block, block + size, [](std::uint8_t b) { return b == 0; }));
        std::fill(block, block + size, std::uint8_t{0xA5});
        EXPECT_TRUE(std::all_of(block, block + size, [](std::uint8_t b) { return b == 0xA5; }));
        unmap_large_block(block, size);
    }
}

std::size_t resident_pages(const void* block, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    ::mincore(const_cast<void*>(block), bytes, resident.data());
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

TEST(LargeBuffer, PrefaultMakesEveryPagePresentWhileTheOwnerFillsTheBlock) {
    const std::size_t size = 64 * k_mib + 5;
    const std::size_t pages = (size + 4095) / 4096;
    auto* block = static_cast<std::uint8_t*>(map_large_block(size));
    ASSERT_NE(block, nullptr);
    {
        BackgroundPrefault prefault(block, size);
        // The owner writes the first half meanwhile; the pages are the same either way.
        std::fill(block, block + size / 2, std::uint8_t{7});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (resident_pages(block, size) < pages && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(resident_pages(block, size), pages);
    }
    EXPECT_TRUE(std::all_of(block, block + size / 2, [](std::uint8_t b) { return b == 7; }));
    EXPECT_TRUE(std::all_of(block + size / 2, block + size, [](std::uint8_t b) { return b == 0; }));
    unmap_large_block(block, size);

    // Stopped at once, it must be done with the block when it is gone: the block is unmapped
    // right after.
    for (int round = 0; round < 20; ++round) {
        auto* next = map_large_block(size);
        ASSERT_NE(next, nullptr);
        { BackgroundPrefault stopped(next, size); }
        unmap_large_block(next, size);
    }
}

TEST(LargeBuffer, KeepsItsBytesWhenItGrowsPastItsReservation) {
    LargeBuffer buffer;
    buffer.reserve(3 * k_mib);
    EXPECT_EQ(buffer.capacity(), 3 * k_mib);
    std::vector<std::uint8_t> piece(16 * 1024);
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

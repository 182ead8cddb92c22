#include "platform/large_buffer.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>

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

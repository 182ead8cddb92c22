#pragma once

// Memory for a buffer of many megabytes that is about to be filled once, front to back: a
// whole download. Touching fresh memory one small page at a time is what such a buffer costs
// most; this one is mapped on its own and aligned for large pages, and its pages can be made
// present ahead of the filling, on another thread. The alignment also lets the buffer be written to
// disk without the page cache (see write_file).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

namespace zr::platform {

// The alignment every block from map_large_block has at least; a write that skips the page
// cache needs its memory aligned this way.
inline constexpr std::size_t k_large_block_alignment = 4096;

// Maps `bytes` of zero-filled, writable memory; nullptr when the system refuses. Its pages
// appear on first touch, or ahead of it through BackgroundPrefault.
void* map_large_block(std::size_t bytes);
// Returns a block from map_large_block of that size.
void unmap_large_block(void* block, std::size_t bytes) noexcept;

template <class T> struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <class U> LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* block = map_large_block(count * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) noexcept {
        unmap_large_block(block, count * sizeof(T));
    }

    template <class U> bool operator==(const LargeBlockAllocator<U>&) const noexcept {
        return true;
    }
};

// Makes the pages of a block present on a thread of its own, front to back, while its owner
// fills the block from the front: the cost of fresh pages then overlaps with the filling
// instead of coming before or inside it. Touching a page first from either side is fine.
class BackgroundPrefault {
public:
    BackgroundPrefault(void* block, std::size_t bytes);
    BackgroundPrefault(const BackgroundPrefault&) = delete;
    BackgroundPrefault& operator=(const BackgroundPrefault&) = delete;
    // Stops after the chunk in hand and joins: the block may be unmapped afterwards.
    ~BackgroundPrefault();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A byte buffer in large-block memory. Reserve its final size once, then append.
using LargeBuffer = std::vector<std::uint8_t, LargeBlockAllocator<std::uint8_t>>;

} // namespace zr::platform

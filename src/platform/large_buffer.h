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

// Makes the pages of a block present on a thread of its own, front to back, a bounded
// distance ahead of its owner, who fills the block from the front: the cost of fresh pages
// then overlaps with the filling instead of coming before or inside it, and a block reserved
// for a large body that arrives slowly (or never) holds no more memory than has arrived plus
// that distance. Touching a page first from either side is fine.
class BackgroundPrefault {
public:
    // How far beyond the filled bytes pages are made present.
    static constexpr std::size_t k_ahead = std::size_t{32} << 20;
    // How much the thread makes present at a time.
    static constexpr std::size_t k_step = std::size_t{8} << 20;

    BackgroundPrefault(void* block, std::size_t bytes);
    BackgroundPrefault(const BackgroundPrefault&) = delete;
    BackgroundPrefault& operator=(const BackgroundPrefault&) = delete;
    // Stops after the chunk in hand and joins: the block may be unmapped afterwards.
    ~BackgroundPrefault();

    // The owner has filled the block's first `bytes`: pages up to k_ahead beyond them may
    // be made present. Cheap enough to call for every piece; called from one thread.
    void filled(std::size_t bytes) noexcept {
        const std::size_t limit = bytes + k_ahead;
        // Waking the thread for every 16 KiB piece would cost a system call each; once per
        // k_step is as good, since it works that much at a time.
        if (limit < m_published + k_step)
            return;
        m_published = limit;
        m_limit.store(limit);
        m_limit.notify_one();
    }

private:
    // Per system: makes pages present from `start` on, at most `bytes` of them rounded up to
    // whole pages, without changing their content; answers how many bytes that covered (the
    // system's own step may be smaller), or 0 when the system refuses.
    static std::size_t make_present(std::uint8_t* start, std::size_t bytes) noexcept;

    std::atomic<bool> m_stop{false};
    // The end of what the thread may make present; it waits on this while it is there.
    std::atomic<std::size_t> m_limit{k_ahead};
    std::size_t m_published{k_ahead}; // the owner's last m_limit, to wake the thread rarely
    std::thread m_thread;
};

// A byte buffer in large-block memory. Reserve its final size once, then append.
using LargeBuffer = std::vector<std::uint8_t, LargeBlockAllocator<std::uint8_t>>;

} // namespace zr::platform

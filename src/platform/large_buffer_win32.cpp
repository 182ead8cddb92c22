#include "platform/large_buffer.h"

#include <windows.h>

#include <algorithm>

// Windows backs ordinary memory with small pages only: large pages need a privilege that an
// installer run by a user does not hold. So a block is simply committed memory, whose 64 KiB
// allocation granularity already meets k_large_block_alignment.

namespace zr::platform {

namespace {

// The prefault thread's step. Locking a range makes its pages present without touching their
// content (so it cannot race with the owner's writes); a process may lock only as much as its
// minimum working set allows, which is a few hundred kilobytes unless raised.
constexpr std::size_t k_prefault_chunk = std::size_t{64} << 10;

} // namespace

void* map_large_block(std::size_t bytes) {
    if (bytes == 0)
        bytes = 1;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_large_block(void* block, std::size_t /*bytes: the system knows the size*/) noexcept {
    if (block != nullptr)
        VirtualFree(block, 0, MEM_RELEASE);
}

std::size_t BackgroundPrefault::make_present(std::uint8_t* start, std::size_t bytes) noexcept {
    const std::size_t length = std::min(bytes, k_prefault_chunk);
    // A refusal means a working set too small.
    if (!VirtualLock(start, length))
        return 0;
    VirtualUnlock(start, length);
    return length;
}

} // namespace zr::platform

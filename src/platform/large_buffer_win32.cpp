#include "platform/large_buffer.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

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

BackgroundPrefault::BackgroundPrefault(void* block, std::size_t bytes) {
    auto* start = static_cast<std::uint8_t*>(block);
    try {
        m_thread = std::thread([this, start, bytes] {
            std::size_t at = 0;
            while (at < bytes) {
                const std::size_t limit = m_limit.load();
                // Read after the limit: the destructor sets the stop before it raises the
                // limit, so a thread woken by it sees the stop here.
                if (m_stop.load())
                    return;
                if (at >= limit) {
                    m_limit.wait(limit);
                    continue;
                }
                const std::size_t step = std::min({k_prefault_chunk, bytes - at, limit - at});
                // A refusal (a working set too small) leaves the pages to the filling.
                if (!VirtualLock(start + at, step))
                    return;
                VirtualUnlock(start + at, step);
                at += step;
            }
        });
    } catch (const std::system_error&) {
        // No thread: the filling touches every page itself, as with any other memory.
    }
}

BackgroundPrefault::~BackgroundPrefault() {
    m_stop = true;
    m_limit.store(static_cast<std::size_t>(-1));
    m_limit.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace zr::platform

#include "platform/large_buffer.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and nothing changes
#endif

namespace zr::platform {

namespace {

// The size of a large page on the systems we run on (x86-64 and arm64 with 4 KiB pages).
constexpr std::size_t k_large_page = std::size_t{2} << 20;

// The prefault thread's step: small enough to stop soon, large enough to cost one call per
// 8 MiB.
constexpr std::size_t k_prefault_chunk = BackgroundPrefault::k_step;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up(std::size_t bytes, std::size_t to) {
    return (bytes + to - 1) / to * to;
}

void* map(std::size_t bytes) {
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

// Maps `bytes` (a multiple of the large page) at an address aligned to the large page, by
// mapping one large page more and giving back what lies before and after.
void* map_aligned(std::size_t bytes) {
    auto* start = static_cast<std::uint8_t*>(map(bytes + k_large_page));
    if (start == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t lead = round_up(address, k_large_page) - address;
    if (lead > 0)
        ::munmap(start, lead);
    if (k_large_page - lead > 0)
        ::munmap(start + lead + bytes, k_large_page - lead);
    return start + lead;
}

} // namespace

void* map_large_block(std::size_t bytes) {
    if (bytes == 0)
        bytes = 1;
    if (bytes < k_large_page)
        return map(round_up(bytes, page_size()));
    const std::size_t length = round_up(bytes, k_large_page);
    void* block = map_aligned(length);
    if (block == nullptr)
        return nullptr;
    // Advice: where the system declines, pages come in the small size.
    (void)::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

std::size_t BackgroundPrefault::make_present(std::uint8_t* start, std::size_t bytes) noexcept {
    const std::size_t length = round_up(std::min(bytes, k_prefault_chunk), page_size());
    // Advice as well: an old kernel refuses it.
    return ::madvise(start, length, MADV_POPULATE_WRITE) == 0 ? length : 0;
}

void unmap_large_block(void* block, std::size_t bytes) noexcept {
    if (block == nullptr)
        return;
    if (bytes == 0)
        bytes = 1;
    ::munmap(block, round_up(bytes, bytes < k_large_page ? page_size() : k_large_page));
}

} // namespace zr::platform

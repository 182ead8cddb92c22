#include "platform/large_buffer.h"

#include <algorithm>
#include <system_error>

namespace zr::platform {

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
                // A refusal leaves the pages to the filling, which touches them anyway.
                const std::size_t covered = make_present(start + at, std::min(bytes, limit) - at);
                if (covered == 0)
                    return;
                at += covered;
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

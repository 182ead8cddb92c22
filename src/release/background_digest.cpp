#include "release/background_digest.h"

#include <span>
#include <system_error>

namespace zr::release {

namespace {

// The thread wakes for at least this much: a wake-up per 16 KiB piece would cost more than
// the hashing it saves.
constexpr std::size_t k_batch = std::size_t{1} << 20;

} // namespace

BackgroundDigest::BackgroundDigest() {
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the receiving thread hashes each piece itself, as it arrives.
        m_inline = true;
    }
}

void BackgroundDigest::hash_inline(const std::uint8_t* data, std::size_t length) {
    m_digest.update(std::span(data + m_hashed, length - m_hashed));
    m_hashed = length;
}

BackgroundDigest::~BackgroundDigest() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundDigest::publish(const std::uint8_t* data, std::size_t length) {
    if (m_inline)
        return hash_inline(data, length);
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_data = data;
        // Wake the thread only when a batch has just become ready; it picks up the rest
        // itself before it waits again.
        wake = m_published - m_hashed < k_batch && length - m_hashed >= k_batch;
        m_published = length;
    }
    if (wake)
        m_wake.notify_one();
}

void BackgroundDigest::settle() {
    if (m_inline)
        return;
    std::unique_lock lock(m_mutex);
    m_flush = true;
    m_wake.notify_one();
    m_settled.wait(lock, [&] { return m_hashed == m_published; });
    m_flush = false;
}

crypto::Sha256Digest BackgroundDigest::finish(const std::uint8_t* data, std::size_t length) {
    if (m_inline) {
        hash_inline(data, length);
        return m_digest.finish();
    }
    {
        std::lock_guard lock(m_mutex);
        m_data = data;
        m_published = length;
        m_last = true;
    }
    m_wake.notify_one();
    m_thread.join();
    return m_digest.finish();
}

void BackgroundDigest::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] {
            return m_stop || m_published - m_hashed >= k_batch ||
                   ((m_flush || m_last) && m_published > m_hashed) ||
                   (m_last && m_published == m_hashed);
        });
        if (m_stop)
            return;
        if (m_published == m_hashed) { // m_last: all of it is hashed
            m_settled.notify_all();
            return;
        }
        const std::span<const std::uint8_t> batch(m_data + m_hashed, m_published - m_hashed);
        lock.unlock();
        m_digest.update(batch);
        lock.lock();
        m_hashed += batch.size();
        if (m_hashed == m_published)
            m_settled.notify_all();
    }
}

} // namespace zr::release

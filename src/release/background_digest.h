#pragma once

// The SHA-256 digest of a body, computed on a thread of its own while the body arrives, so
// that the receiving thread only copies. Hashing 512 MiB takes about as long as receiving it
// over a fast link; side by side, the two overlap instead of adding up.

#include "crypto/crypto.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zr::release {

class BackgroundDigest {
public:
    BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;
    // Stops without hashing what is left (the download failed) and joins the thread.
    ~BackgroundDigest();

    // The first `length` bytes at `data` are final. `data` must stay valid until the next
    // publish or settle: the thread reads them in its own time.
    void publish(const std::uint8_t* data, std::size_t length);
    // Waits until everything published is hashed; afterwards the bytes may move, and the
    // next publish names their new place.
    void settle();
    // Hashes the rest and answers the digest of all `length` bytes at `data`.
    crypto::Sha256Digest finish(const std::uint8_t* data, std::size_t length);

private:
    void run();
    void hash_inline(const std::uint8_t* data, std::size_t length);

    crypto::Sha256 m_digest; // only the thread touches it until it has ended
    std::mutex m_mutex;
    std::condition_variable m_wake;    // to the thread: more to hash, or stop
    std::condition_variable m_settled; // from the thread: all published bytes hashed
    const std::uint8_t* m_data{nullptr};
    std::size_t m_published{0};
    std::size_t m_hashed{0};
    bool m_flush{false}; // hash what is published even below a batch
    bool m_last{false};  // nothing more will be published
    bool m_stop{false};
    bool m_inline{false}; // no thread could be started: publish hashes at once
    std::thread m_thread;
};

} // namespace zr::release

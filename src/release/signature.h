#pragma once

// Whether downloaded bytes are the launcher the publisher signed. The signed message is the
// 32-byte SHA-256 digest of the whole file; the signature is plain Ed25519 (no pre-hash, no
// context) over that digest.

#include "base/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <openssl/types.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::release {

// Decodes canonical standard Base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /,
// length a multiple of 4, "=" padding exactly where needed, the unused bits of the last
// symbol zero. Anything else (white space, URL-safe symbols, missing or extra "=") is
// nullopt. The empty text is zero bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// Standard padded Base64 of `bytes`.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Checks, in this order, failing with the first text that applies:
//   "invalid release public key"                       the key text is not canonical Base64
//   "invalid release signature encoding"               the signature text is not
//   "release signature or public key missing/malformed" key not 32 bytes or signature not 64
//   "release signature verification failed"            Ed25519 over SHA-256(bytes) fails
Result<void> verify_release_signature(std::span<const std::uint8_t> bytes,
                                      std::string_view signature_b64,
                                      std::string_view release_public_key_b64);

// The same checks, in the same order and with the same texts, for a file whose SHA-256
// digest is already known (computed piece by piece while it arrived).
Result<void> verify_release_digest(const std::array<std::uint8_t, 32>& digest,
                                   std::string_view signature_b64,
                                   std::string_view release_public_key_b64);

// The signed message for `bytes`: their SHA-256 digest.
std::array<std::uint8_t, 32> release_digest(std::span<const std::uint8_t> bytes);

// SHA-256 fed in pieces: the same digest as release_digest over the pieces joined, ready as
// soon as the last piece is in, so that a download is not read a second time to check it.
class ReleaseDigest {
public:
    ReleaseDigest();
    ReleaseDigest(ReleaseDigest&&) noexcept;
    ReleaseDigest& operator=(ReleaseDigest&&) noexcept;
    ~ReleaseDigest();

    void update(std::span<const std::uint8_t> piece);
    // The digest of everything fed so far; nothing may be fed afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> m_context;
};

} // namespace zr::release

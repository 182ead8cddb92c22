#pragma once

// Whether downloaded bytes are the launcher the publisher signed. The signed message is the
// 32-byte SHA-256 digest of the whole file; the signature is plain Ed25519 (no pre-hash, no
// context) over that digest.

#include "base/result.h"
#include "crypto/crypto.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zr::release {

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
Result<void> verify_release_digest(const crypto::Sha256Digest& digest,
                                   std::string_view signature_b64,
                                   std::string_view release_public_key_b64);

} // namespace zr::release

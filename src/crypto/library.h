#pragma once

// What each implementation file (crypto_openssl.cpp, crypto_gcrypt.cpp) supplies beneath the
// portable rules of crypto_rules.cpp. Not for callers outside src/crypto/.

#include "crypto/crypto.h"

namespace zr::crypto::library {

// The library's own Ed25519 verification of `signature` over `message` by `public_key`, with
// no checks of ours added.
bool ed25519_verify(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key,
                    std::span<const std::uint8_t, k_ed25519_signature_size> signature,
                    std::span<const std::uint8_t> message);

} // namespace zr::crypto::library

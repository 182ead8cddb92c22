#pragma once

// What each implementation file (crypto_openssl.cpp, crypto_gcrypt.cpp) supplies beneath the
// portable rules of crypto_rules.cpp. Not for callers outside src/crypto/ and its tests.

#include "crypto/crypto.h"

#include <array>
#include <optional>

namespace zr::crypto::library {

// The library's own Ed25519 verification of `signature` over `message` by `public_key`, with
// no checks of ours added.
bool ed25519_verify(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key,
                    std::span<const std::uint8_t, k_ed25519_signature_size> signature,
                    std::span<const std::uint8_t> message);

// A coordinate of a point, little-endian.
using Coordinate = std::array<std::uint8_t, 32>;

// The x of the point that the canonical encoding `public_key` names, as the library decodes
// it (the root of the curve equation whose parity is the encoding's sign bit); nullopt where
// the library finds no such point. libgcrypt does not find every y that has none:
// ed25519_in_prime_order_subgroup refuses those.
std::optional<Coordinate>
ed25519_decoded_x(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key);

// Whether the point that `public_key` names lies on the curve and the group order L times it
// is the identity, by the library's own point arithmetic. Only for a canonical encoding of a
// point that is not of small order and has neither coordinate below 2^192, which is all that
// both libraries can be given and answer alike.
bool ed25519_in_prime_order_subgroup(
    std::span<const std::uint8_t, k_ed25519_public_key_size> public_key);

} // namespace zr::crypto::library

#pragma once

// The cryptography the installer needs, under names of our own: SHA-256 in one go or piece by
// piece, plain Ed25519 verification and random bytes. One implementation per library
// (crypto_openssl.cpp, crypto_gcrypt.cpp), chosen by CMake with ZR_CRYPTO; nothing of either
// library shows here, so that callers build unchanged against each.

#include "base/deleter.h"
#include "base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zr::crypto {

inline constexpr std::size_t k_sha256_size = 32;
inline constexpr std::size_t k_ed25519_public_key_size = 32;
inline constexpr std::size_t k_ed25519_signature_size = 64;
// The longest message ed25519_verify takes. libgcrypt reads a message through an S-expression,
// which corrupts a value near 64 KiB; the installer verifies a 32-byte digest.
inline constexpr std::size_t k_ed25519_max_message_size = 32768;

using Sha256Digest = std::array<std::uint8_t, k_sha256_size>;

// The SHA-256 digest (FIPS 180-4) of `bytes`.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// SHA-256 fed in pieces: the same digest as sha256() over the pieces joined.
class Sha256 {
public:
    Sha256();

    // Adds `piece` to the message.
    void update(std::span<const std::uint8_t> piece);
    // The digest of everything fed so far; nothing may be fed afterwards.
    Sha256Digest finish();

private:
    // Each library's state, freed by that library's unit; with the deleter declared here, the
    // moves and the destructor are the members' own.
    struct State;
    static void free_state(State* state) noexcept;
    Owned<State, free_state> m_state;
};

// Whether `signature` is a plain Ed25519 signature (RFC 8032: not pre-hashed, no context) of
// `message` by `public_key`. Strict where RFC 8032 leaves a choice, and alike for every
// library on every input: S must be below the group order, the key must pass
// ed25519_public_key_valid, and a message longer than k_ed25519_max_message_size is refused.
bool ed25519_verify(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key,
                    std::span<const std::uint8_t, k_ed25519_signature_size> signature,
                    std::span<const std::uint8_t> message);

// Whether `public_key` is one that ed25519_verify verifies under: the canonical encoding of a
// point of the prime-order subgroup, as key generation makes (so no point of small order and
// none with a small-order part), with neither coordinate below 2^192 (on which libgcrypt 1.10
// ends the process; a generated key has such a coordinate with a chance of 2^-63).
bool ed25519_public_key_valid(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key);

// Fills `bytes` from the library's generator, seeded by the operating system; fails with a
// complete text when no random bytes can be had.
Result<void> random_bytes(std::span<std::uint8_t> bytes);

// The library behind these functions ("OpenSSL" or "libgcrypt"), for messages and benchmarks.
std::string_view backend_name();

} // namespace zr::crypto

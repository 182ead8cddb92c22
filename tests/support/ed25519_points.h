#pragma once

// Ed25519 keys that no key generation makes, and signatures under them, computed with
// libgcrypt's own point arithmetic (its public gcry_mpi_ec functions; ed25519_points_gcrypt.cpp):
// a key A = [a]B + T, where a is a secret scalar, B the base point and T a point of small
// order, so that A has a small-order part. Built on both systems, so that each library is held
// to the same generated cases.

#include <cstdint>
#include <span>
#include <vector>

namespace zr::test {

// A signature under a key with a small-order part, and the same secret's signature under the
// key without it.
struct SmallOrderPartSignature {
    std::vector<std::uint8_t> key;       // [a]B + T, encoded
    std::vector<std::uint8_t> clean_key; // [a]B, encoded
    std::vector<std::uint8_t> signature; // under `key`
    std::vector<std::uint8_t> clean_signature;
    // Whether the signature under `key` also holds with the hash k = SHA-512(R || A || M)
    // taken whole ([S]B = R + [k]A); it always holds with k taken modulo the group order L.
    bool holds_with_the_whole_hash;
};

// The secret scalar of `seed` signing `message` under its key plus `torsion` times a point of
// order 8 (0 to 7; 0 adds nothing, 4 adds the point of order 2). R is chosen so that the
// signature holds with the hash taken modulo L ([S]B = R + [k mod L]A).
SmallOrderPartSignature sign_with_small_order_part(std::uint8_t seed, int torsion,
                                                   std::span<const std::uint8_t> message);

} // namespace zr::test

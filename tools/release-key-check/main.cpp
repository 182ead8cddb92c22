// release-key-check KEY: whether KEY, the release public key as the installer is configured with
// it (44 characters of Base64), is one the installer verifies signatures under. Exits 0 when it
// is; otherwise prints why not and exits 1 (2 for a wrong command line).

#include "base/base64.h"
#include "crypto/crypto.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: release-key-check <44 characters of Base64>\n");
        return 2;
    }
    const auto key = zr::decode_base64_strict(argv[1]);
    if (!key) {
        std::printf("it is not canonical standard Base64\n");
        return 1;
    }
    if (key->size() != zr::crypto::k_ed25519_public_key_size) {
        std::printf("it holds %zu bytes, where an Ed25519 public key has %zu\n", key->size(),
                    zr::crypto::k_ed25519_public_key_size);
        return 1;
    }
    if (!zr::crypto::ed25519_public_key_valid(
            std::span<const std::uint8_t, zr::crypto::k_ed25519_public_key_size>(
                key->data(), zr::crypto::k_ed25519_public_key_size))) {
        std::printf("it names no point of Ed25519's prime-order subgroup that key generation "
                    "could have made (it is of small order, has a small-order part, is a second "
                    "encoding of a point, names no point of the curve, or has a coordinate "
                    "below 2^192), so that no signature would verify under it\n");
        return 1;
    }
    return 0;
}

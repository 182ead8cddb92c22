// The reference digest on Linux: OpenSSL's SHA-256, apart from the library under test.

#include "support/crypto_support.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace zr::test {

std::vector<std::uint8_t> reference_sha256(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> digest(32);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size())
        throw std::runtime_error("cannot hash");
    return digest;
}

} // namespace zr::test

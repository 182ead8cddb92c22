// The reference digest on Windows, where the tests have no OpenSSL: the system's own SHA-256
// (CNG), a second implementation beside the libgcrypt one under test.

#include "support/crypto_support.h"

#include <windows.h>

#include <bcrypt.h>
#include <stdexcept>

namespace zr::test {

std::vector<std::uint8_t> reference_sha256(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> digest(32);
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw std::runtime_error("cannot open CNG's SHA-256");
    // BCryptHash takes a ULONG length: the tests hash far less than 4 GiB.
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                       static_cast<ULONG>(bytes.size()), digest.data(),
                                       static_cast<ULONG>(digest.size()));
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status))
        throw std::runtime_error("cannot hash with CNG");
    return digest;
}

} // namespace zr::test

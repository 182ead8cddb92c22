#pragma once

// The publisher's Ed25519 key, made with OpenSSL: what zr-release signs releases with and what
// the tests' signer (tests/support) signs with, so that both sign the same way.

#include "base/deleter.h"
#include "base/result.h"

#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::publisher {

// The reason behind OpenSSL's latest failure on this thread, as OpenSSL words it.
std::string openssl_reason();

class Ed25519Key {
public:
    // A fresh key pair from the system's random source.
    static Result<Ed25519Key> generate();
    // The key pair of a 32-byte RFC 8032 secret.
    static Result<Ed25519Key> from_secret(std::span<const std::uint8_t> secret);
    // The key of a PEM private key read from the file `name`, which the error texts name.
    static Result<Ed25519Key> from_pem(std::string_view pem, const std::string& name);

    // The private key as PKCS#8 PEM.
    Result<std::string> pem() const;
    // The 32 bytes of the public key.
    Result<std::vector<std::uint8_t>> public_key() const;
    // The public key as the installer holds it: 44 characters of Base64.
    Result<std::string> public_key_base64() const;
    // Plain Ed25519 (no pre-hash, no context) over `message` as it stands: 64 bytes.
    Result<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> message) const;

private:
    explicit Ed25519Key(EVP_PKEY* key) : m_key(key) {}

    Owned<EVP_PKEY, EVP_PKEY_free> m_key;
};

} // namespace zr::publisher

#pragma once

// Test support for cryptography: byte strings for tables, and the publisher's side of a
// release signature. On Linux it is OpenSSL alone (crypto_signer_openssl.cpp,
// crypto_reference_openssl.cpp), a reference apart from the verifying code under test whichever
// library that uses. Without OpenSSL (Windows) the signer is libgcrypt's
// (crypto_signer_gcrypt.cpp), held to OpenSSL's by signer_agreement_test on Linux, and the
// reference digest the system's (crypto_reference_win32.cpp).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::test {

std::vector<std::uint8_t> bytes_of(std::string_view text);
// "9d61b1..." to its bytes: two hexadecimal digits per byte.
std::vector<std::uint8_t> hex_bytes(std::string_view hex);
// `size` bytes that look random and are the same on every run for a `seed`.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed);

// An Ed25519 key pair, fresh or from a 32-byte RFC 8032 secret.
class SigningKey {
public:
    SigningKey();
    explicit SigningKey(std::span<const std::uint8_t> secret);
    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    std::vector<std::uint8_t> public_key() const;
    std::string public_key_b64() const;
    // Plain Ed25519 over `message` as it stands, raw 64 bytes.
    std::vector<std::uint8_t> sign_message(std::span<const std::uint8_t> message) const;
    // The release rule: Ed25519 over SHA-256(file), Base64.
    std::string sign_release(std::span<const std::uint8_t> file) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

// SHA-256 of `bytes` computed apart from the library under test: what the publisher signs.
std::vector<std::uint8_t> reference_sha256(std::span<const std::uint8_t> bytes);

} // namespace zr::test

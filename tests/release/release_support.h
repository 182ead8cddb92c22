#pragma once

// Test support for the release engine: signing keys made with OpenSSL, published release
// folders for zr-mirror, throw-away PKI folders.

#include "release/manifest.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zr::test {

std::vector<std::uint8_t> bytes_of(std::string_view text);
std::vector<std::uint8_t> hex_bytes(std::string_view hex);
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed);

// An Ed25519 key pair made by OpenSSL, fresh or from a 32-byte RFC 8032 secret.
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

// Writes FOLDER/dl/ZarnithRemake.exe and FOLDER/dl/zarnith-launcher.json for `file`, signed
// with `key`; answers the Release in the manifest.
release::Release publish(const std::filesystem::path& folder, std::span<const std::uint8_t> file,
                         const SigningKey& key, const std::string& version = "1.0.0");

// Writes a manifest (any text) as FOLDER/dl/zarnith-launcher.json.
void write_manifest(const std::filesystem::path& folder, const std::string& body);

// A throw-away CA and 127.0.0.1 server certificate in `folder` (ca.pem, server.pem,
// server.key), made by scripts/make-pki.
void make_pki(const std::filesystem::path& folder);

// A loopback port nothing listens on, held for the rest of the test program.
int closed_port();

} // namespace zr::test

// The publisher's side of the test support made with OpenSSL: the signer (the reference digest
// is crypto_reference_openssl.cpp; crypto_support.cpp holds the byte helpers every OS shares).

#include "base/base64.h"
#include "support/crypto_support.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace zr::test {

struct SigningKey::Key {
    EVP_PKEY* pkey{};
    ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey::SigningKey() : m_key(std::make_unique<Key>()) {
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!m_key->pkey)
        throw std::runtime_error("cannot make an Ed25519 key");
}

SigningKey::SigningKey(std::span<const std::uint8_t> secret) : m_key(std::make_unique<Key>()) {
    m_key->pkey =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    if (!m_key->pkey)
        throw std::runtime_error("cannot load an Ed25519 secret");
}

SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::vector<std::uint8_t> SigningKey::public_key() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(m_key->pkey, raw.data(), &length) != 1)
        throw std::runtime_error("cannot read the public key");
    return raw;
}

std::string SigningKey::public_key_b64() const {
    return encode_base64(public_key());
}

std::vector<std::uint8_t> SigningKey::sign_message(std::span<const std::uint8_t> message) const {
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok =
        context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
        EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != 64)
        throw std::runtime_error("cannot sign");
    return signature;
}

std::string SigningKey::sign_release(std::span<const std::uint8_t> file) const {
    return encode_base64(sign_message(reference_sha256(file)));
}

} // namespace zr::test

// The publisher's side of the test support made with OpenSSL: the signer, which is zr-release's
// own key (tools/zr-release/ed25519_key.h), so that the tests sign exactly as a publisher does.
// The reference digest is crypto_reference_openssl.cpp; crypto_support.cpp holds the byte
// helpers every OS shares.

#include "base/base64.h"
#include "support/crypto_support.h"
#include "zr-release/ed25519_key.h"

#include <stdexcept>

namespace zr::test {

namespace {

// A test cannot go on without its key: a failure ends it with the reason.
template <typename T> T or_throw(Result<T> result) {
    if (!result)
        throw std::runtime_error(result.error());
    return std::move(*result);
}

} // namespace

struct SigningKey::Key {
    publisher::Ed25519Key key;
};

SigningKey::SigningKey()
    : m_key(std::make_unique<Key>(Key{or_throw(publisher::Ed25519Key::generate())})) {}

SigningKey::SigningKey(std::span<const std::uint8_t> secret)
    : m_key(std::make_unique<Key>(Key{or_throw(publisher::Ed25519Key::from_secret(secret))})) {}

SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::vector<std::uint8_t> SigningKey::public_key() const {
    return or_throw(m_key->key.public_key());
}

std::string SigningKey::public_key_b64() const {
    return encode_base64(public_key());
}

std::vector<std::uint8_t> SigningKey::sign_message(std::span<const std::uint8_t> message) const {
    return or_throw(m_key->key.sign(message));
}

std::string SigningKey::sign_release(std::span<const std::uint8_t> file) const {
    return encode_base64(sign_message(reference_sha256(file)));
}

} // namespace zr::test

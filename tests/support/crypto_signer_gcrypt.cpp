// The publisher's side of the test support made with libgcrypt: the signer for builds without
// OpenSSL (Windows). The reference digest comes from a file of its own (on Windows the system's,
// crypto_reference_win32.cpp). On Linux, signer_agreement_test holds this signer to OpenSSL's.

#include "base/base64.h"
#include "base/deleter.h"
#include "support/crypto_support.h"
#include "support/gcrypt_setup.h"

#include <gcrypt.h>
#include <random>
#include <stdexcept>

namespace zr::test {

namespace {

using Sexp = Owned<gcry_sexp, gcry_sexp_release>;

// The 32 bytes of the token `name` in `sexp`.
std::vector<std::uint8_t> bytes_of_token(gcry_sexp_t sexp, const char* name) {
    const Sexp token(gcry_sexp_find_token(sexp, name, 0));
    std::size_t length = 0;
    const char* data = token ? gcry_sexp_nth_data(token.get(), 1, &length) : nullptr;
    if (data == nullptr || length != 32)
        throw std::runtime_error(std::string("libgcrypt gave no 32-byte ") + name);
    return {data, data + length};
}

// A secret for a fresh test key. Not from libgcrypt's generator: on Windows its first use
// gathers system statistics, which under Wine takes up to 20 s in every process. A test key
// needs no more than the system's source behind random_device.
std::vector<std::uint8_t> fresh_secret() {
    std::random_device random;
    std::vector<std::uint8_t> secret(32);
    for (auto& byte : secret)
        byte = static_cast<std::uint8_t>(random());
    return secret;
}

} // namespace

// The RFC 8032 secret and the public key libgcrypt derives from it.
struct SigningKey::Key {
    std::vector<std::uint8_t> secret;
    std::vector<std::uint8_t> public_key;
};

SigningKey::SigningKey() : SigningKey(fresh_secret()) {}

SigningKey::SigningKey(std::span<const std::uint8_t> secret) : m_key(std::make_unique<Key>()) {
    set_up_gcrypt();
    if (secret.size() != 32)
        throw std::runtime_error("an Ed25519 secret is 32 bytes");
    m_key->secret.assign(secret.begin(), secret.end());
    gcry_sexp_t key = nullptr;
    if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                        32, secret.data()) != 0)
        throw std::runtime_error("cannot load an Ed25519 secret");
    const Sexp owned_key(key);
    // The context computes the public point from the secret; "q@eddsa" is its RFC 8032
    // encoding.
    gcry_ctx_t context = nullptr;
    if (gcry_mpi_ec_new(&context, key, nullptr) != 0)
        throw std::runtime_error("cannot make an Ed25519 context");
    gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
    gcry_ctx_release(context);
    unsigned int bits = 0;
    const auto* encoded =
        q ? static_cast<const std::uint8_t*>(gcry_mpi_get_opaque(q, &bits)) : nullptr;
    if (encoded == nullptr || bits != 256) {
        gcry_mpi_release(q);
        throw std::runtime_error("cannot derive the Ed25519 public key");
    }
    m_key->public_key.assign(encoded, encoded + 32);
    gcry_mpi_release(q);
}

SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::vector<std::uint8_t> SigningKey::public_key() const {
    return m_key->public_key;
}

std::string SigningKey::public_key_b64() const {
    return encode_base64(public_key());
}

std::vector<std::uint8_t> SigningKey::sign_message(std::span<const std::uint8_t> message) const {
    // libgcrypt corrupts an S-expression value near 64 KiB, so this signer takes what the
    // library's verifier takes (crypto_gcrypt.cpp), at most 32 KiB. The release rule signs a
    // 32-byte digest.
    if (message.size() > 32768)
        throw std::length_error("libgcrypt signs at most 32768 bytes");
    // As in the verifier: plain Ed25519, SHA-512 inside it, the message as it stands.
    gcry_sexp_t key = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t signature = nullptr;
    const bool built =
        gcry_sexp_build(&key, nullptr,
                        "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
                        m_key->public_key.data(), 32, m_key->secret.data()) == 0 &&
        gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) == 0;
    const Sexp owned_key(key), owned_data(data);
    if (!built || gcry_pk_sign(&signature, data, key) != 0)
        throw std::runtime_error("cannot sign");
    const Sexp owned_signature(signature);
    auto raw = bytes_of_token(signature, "r");
    const auto s = bytes_of_token(signature, "s");
    raw.insert(raw.end(), s.begin(), s.end());
    return raw;
}

std::string SigningKey::sign_release(std::span<const std::uint8_t> file) const {
    return encode_base64(sign_message(reference_sha256(file)));
}

} // namespace zr::test

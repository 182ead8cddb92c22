#include "ed25519_key.h"

#include "base/base64.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace zr::publisher {

std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Result<Ed25519Key> Ed25519Key::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        return fail("cannot make a key: " + openssl_reason());
    return Ed25519Key(key);
}

Result<Ed25519Key> Ed25519Key::from_secret(std::span<const std::uint8_t> secret) {
    EVP_PKEY* key =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    if (!key)
        return fail("cannot load an Ed25519 secret: " + openssl_reason());
    return Ed25519Key(key);
}

Result<Ed25519Key> Ed25519Key::from_pem(std::string_view pem, const std::string& name) {
    const Owned<BIO, BIO_free> file(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!file)
        return fail("cannot read " + name + ": " + openssl_reason());
    Ed25519Key key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key.m_key)
        return fail(name + " is not a PEM private key: " + openssl_reason());
    if (EVP_PKEY_get_id(key.m_key.get()) != EVP_PKEY_ED25519)
        return fail(name + " is not an Ed25519 key");
    return key;
}

Result<std::string> Ed25519Key::pem() const {
    const Owned<BIO, BIO_free> pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), m_key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1)
        return fail("cannot encode the key: " + openssl_reason());
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Result<std::vector<std::uint8_t>> Ed25519Key::public_key() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(m_key.get(), raw.data(), &length) != 1 || length != 32)
        return fail("cannot read the public key: " + openssl_reason());
    return raw;
}

Result<std::string> Ed25519Key::public_key_base64() const {
    return encode_base64(TRY(public_key()));
}

Result<std::vector<std::uint8_t>> Ed25519Key::sign(std::span<const std::uint8_t> message) const {
    const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
            1 ||
        length != 64)
        return fail("cannot sign: " + openssl_reason());
    return signature;
}

} // namespace zr::publisher

// The libgcrypt test signer (the one the Windows tests sign with) against OpenSSL's Ed25519:
// for the same secret both give the same public key and, Ed25519 being deterministic, the same
// signature bytes over every message.

#include "base/base64.h"
#include "support/crypto_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace zr::test {
namespace {

struct OpenSslKey {
    explicit OpenSslKey(std::span<const std::uint8_t> secret)
        : pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(),
                                            secret.size())) {}
    ~OpenSslKey() { EVP_PKEY_free(pkey); }
    OpenSslKey(const OpenSslKey&) = delete;
    OpenSslKey& operator=(const OpenSslKey&) = delete;

    std::vector<std::uint8_t> public_key() const {
        std::vector<std::uint8_t> raw(32);
        std::size_t length = raw.size();
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, raw.data(), &length), 1);
        return raw;
    }
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const {
        std::vector<std::uint8_t> signature(64);
        std::size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey), 1);
        EXPECT_EQ(
            EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()), 1);
        EVP_MD_CTX_free(context);
        EXPECT_EQ(length, 64u);
        return signature;
    }

    EVP_PKEY* pkey;
};

TEST(SignerAgreement, SameKeysAndSignaturesAsOpenSsl) {
    const std::vector<std::uint8_t> messages[] = {
        {}, bytes_of("x"), pattern_bytes(32, 1), pattern_bytes(1000, 2), pattern_bytes(32'768, 3),
    };
    for (int round = 0; round < 16; ++round) {
        std::vector<std::uint8_t> secret(32);
        ASSERT_EQ(RAND_bytes(secret.data(), static_cast<int>(secret.size())), 1);
        const SigningKey ours(secret);
        const OpenSslKey theirs(secret);
        ASSERT_NE(theirs.pkey, nullptr);
        ASSERT_EQ(ours.public_key(), theirs.public_key()) << "round " << round;
        for (const auto& message : messages) {
            SCOPED_TRACE(message.size());
            EXPECT_EQ(ours.sign_message(message), theirs.sign(message));
        }
        const auto file = pattern_bytes(5000, static_cast<std::uint8_t>(round));
        EXPECT_EQ(ours.sign_release(file), encode_base64(theirs.sign(reference_sha256(file))));
    }
}

// libgcrypt corrupts an S-expression value near 64 KiB: a message beyond 32 KiB is refused,
// never signed wrongly.
TEST(SignerAgreement, LongerMessagesAreRefused) {
    const SigningKey key;
    EXPECT_THROW(key.sign_message(pattern_bytes(32'769, 4)), std::length_error);
}

TEST(SignerAgreement, FreshKeysDiffer) {
    const SigningKey a, b;
    EXPECT_NE(a.public_key(), b.public_key());
    EXPECT_EQ(a.public_key().size(), 32u);
}

} // namespace
} // namespace zr::test

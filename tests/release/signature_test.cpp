#include "base/base64.h"
#include "release/signature.h"
#include "release_support.h"
#include "support/ed25519_vectors.h"

#include <gtest/gtest.h>

namespace zr::release {
namespace {

using test::bytes_of;
using test::hex_bytes;
using test::SigningKey;

class Signature : public testing::Test {
protected:
    SigningKey m_key;
    std::vector<std::uint8_t> m_file = test::pattern_bytes(10'000, 1);
};

TEST_F(Signature, FailureTextsInTheOrderOfChecks) {
    const std::string key = m_key.public_key_b64();
    const std::string good = m_key.sign_release(m_file);
    const std::string sig48 = encode_base64(test::pattern_bytes(48, 2));
    const std::string sig65 = encode_base64(test::pattern_bytes(65, 2));
    const std::string key31 = encode_base64(test::pattern_bytes(31, 2));
    const std::string url_safe = [&] {
        std::string text = good;
        for (char& c : text)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        return text == good ? text.substr(0, 84) + "-_==" : text;
    }();
    std::vector<std::uint8_t> changed = m_file;
    changed[5000] ^= 1;

    struct Case {
        const char* name;
        std::string signature;
        std::string public_key;
        std::span<const std::uint8_t> file;
        std::optional<std::string> failure;
    };
    // clang-format off
    const Case cases[] = {
        // name                         signature                                  public key                     file     failure
        {"verifies",                    good,                                      key,                           m_file,  std::nullopt},
        {"key not Base64",              good,                                      key + "\n",                    m_file,  "invalid release public key"},
        {"key and signature bad",       "**",                                      "AAA",                         m_file,  "invalid release public key"},
        {"trailing line break",         good + "\n",                               key,                           m_file,  "invalid release signature encoding"},
        {"surrounding spaces",          " " + good + " ",                          key,                           m_file,  "invalid release signature encoding"},
        {"padding removed",             good.substr(0, 86),                        key,                           m_file,  "invalid release signature encoding"},
        {"URL-safe symbols",            url_safe,                                  key,                           m_file,  "invalid release signature encoding"},
        {"bad signature, short key",    good + "=",                                key31,                         m_file,  "invalid release signature encoding"},
        {"empty signature",             "",                                        key,                           m_file,  "release signature or public key missing/malformed"},
        {"48-byte signature",           sig48,                                     key,                           m_file,  "release signature or public key missing/malformed"},
        {"65-byte signature",           sig65,                                     key,                           m_file,  "release signature or public key missing/malformed"},
        {"31-byte key",                 good,                                      key31,                         m_file,  "release signature or public key missing/malformed"},
        {"empty key",                   good,                                      "",                            m_file,  "release signature or public key missing/malformed"},
        {"one byte changed",            good,                                      key,                           changed, "release signature verification failed"},
        {"other key",                   good,                                      SigningKey().public_key_b64(), m_file,  "release signature verification failed"},
        {"signed the file, not digest", encode_base64(m_key.sign_message(m_file)), key,                           m_file,  "release signature verification failed"},
        {"signature of other content",  m_key.sign_release(changed),               key,                           m_file,  "release signature verification failed"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The download hands over the digest it computed while the file arrived; both entry
        // points must decide alike, with the same text.
        for (const auto& verified :
             {verify_release_signature(c.file, c.signature, c.public_key),
              verify_release_digest(crypto::sha256(c.file), c.signature, c.public_key)}) {
            if (!c.failure) {
                EXPECT_TRUE(verified) << verified.error();
            } else {
                ASSERT_FALSE(verified);
                EXPECT_EQ(verified.error(), *c.failure);
            }
        }
    }
}

TEST_F(Signature, EmptyFileVerifiesOnlyWithTheDigestOfEmptyContent) {
    const std::vector<std::uint8_t> empty;
    const std::string key = m_key.public_key_b64();
    EXPECT_TRUE(verify_release_signature(empty, m_key.sign_release(empty), key));
    const auto raw = verify_release_signature(empty, encode_base64(m_key.sign_message(empty)), key);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(), "release signature verification failed");
    const auto other = verify_release_signature(empty, m_key.sign_release(bytes_of("x")), key);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "release signature verification failed");
}

TEST(ReleaseSignature, DemoKeyPublicHalf) {
    // The checked-in demo key's public half decodes to 32 bytes: the form the build takes.
    const auto key = decode_base64_strict("05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
}

// The RFC 8032 vectors (support/ed25519_vectors.h) through the release rule.
TEST(ReleaseSignature, Rfc8032VectorsThroughTheDigestRule) {
    for (const test::Rfc8032Vector& vector : test::k_rfc8032) {
        SCOPED_TRACE(vector.name);
        const SigningKey key(hex_bytes(vector.secret));
        const auto message = hex_bytes(vector.message);
        // The signer is plain RFC 8032 Ed25519: it reproduces the published values.
        ASSERT_EQ(key.public_key(), hex_bytes(vector.public_key));
        ASSERT_EQ(key.sign_message(message), hex_bytes(vector.signature));

        const std::string public_b64 = encode_base64(hex_bytes(vector.public_key));
        // The published signature is over the message itself, not its digest: refused.
        const auto over_message = verify_release_signature(
            message, encode_base64(hex_bytes(vector.signature)), public_b64);
        ASSERT_FALSE(over_message);
        EXPECT_EQ(over_message.error(), "release signature verification failed");
        // Signing the 32-byte SHA-256 digest with the same key is what verifies.
        const auto digest = crypto::sha256(message);
        EXPECT_TRUE(
            verify_release_signature(message, encode_base64(key.sign_message(digest)), public_b64));
    }
}

} // namespace
} // namespace zr::release

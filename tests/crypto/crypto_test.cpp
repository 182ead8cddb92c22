// Built once per implementation of crypto.h (crypto_openssl_test, crypto_gcrypt_test): the same
// tables must give the same digests and verdicts through each library.

#include "base/base64.h"
#include "crypto/crypto.h"
#include "crypto/library.h"
#include "release/signature.h"
#include "support/crypto_support.h"
#include "support/ed25519_points.h"
#include "support/ed25519_vectors.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

// The suite names carry the library under test, so that the two programs' tests differ in ctest.
#define ZR_JOIN_(a, b) a##b
#define ZR_JOIN(a, b) ZR_JOIN_(a, b)
#define CRYPTO_TEST(suite, name) TEST(ZR_JOIN(ZR_CRYPTO_UNDER_TEST, suite), name)

namespace zr::crypto {
namespace {

using test::hex_bytes;
using test::k_rfc8032;
using test::pattern_bytes;
using test::Rfc8032Vector;

std::vector<std::uint8_t> to_vector(const Sha256Digest& digest) {
    return {digest.begin(), digest.end()};
}

// FIPS 180-4 examples (the NIST "SHA-256" example values) and the long message of one
// million "a".
CRYPTO_TEST(Sha256, KnownDigestsInOneGoAndInPieces) {
    struct Case {
        const char* name;
        std::string message;
        const char* digest;
    };
    // clang-format off
    const Case cases[] = {
        // name           message                                                                 digest
        {"empty",         "",                                                                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc",           "abc",                                                                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks",    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a",     std::string(1'000'000, 'a'),                                            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = test::bytes_of(c.message);
        EXPECT_EQ(to_vector(sha256(bytes)), hex_bytes(c.digest));
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{1} << 20}) {
            SCOPED_TRACE(piece);
            Sha256 digest;
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                digest.update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
            EXPECT_EQ(to_vector(digest.finish()), hex_bytes(c.digest));
        }
    }
}

CRYPTO_TEST(Sha256, EveryLengthAroundTheBlockSizeMatchesTheReference) {
    for (std::size_t size = 0; size <= 200; ++size) {
        SCOPED_TRACE(size);
        const auto bytes = pattern_bytes(size, 9);
        EXPECT_EQ(to_vector(sha256(bytes)), test::reference_sha256(bytes));
        // Empty pieces change nothing; a moved digest carries on where it was.
        Sha256 first;
        first.update(std::span(bytes).first(size / 2));
        first.update({});
        Sha256 moved = std::move(first);
        moved.update(std::span(bytes).subspan(size / 2));
        EXPECT_EQ(to_vector(moved.finish()), test::reference_sha256(bytes));
    }
}

bool verify(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& signature,
            std::span<const std::uint8_t> message) {
    if (key.size() != k_ed25519_public_key_size || signature.size() != k_ed25519_signature_size)
        throw std::invalid_argument("a fixture has the wrong length");
    return ed25519_verify(std::span<const std::uint8_t, 32>(key.data(), 32),
                          std::span<const std::uint8_t, 64>(signature.data(), 64), message);
}

// The RFC 8032 vectors (support/ed25519_vectors.h).
CRYPTO_TEST(Ed25519, Rfc8032VectorsVerifyAndNothingElse) {
    for (const Rfc8032Vector& vector : k_rfc8032) {
        SCOPED_TRACE(vector.name);
        const auto key = hex_bytes(vector.public_key);
        const auto message = hex_bytes(vector.message);
        const auto signature = hex_bytes(vector.signature);
        EXPECT_TRUE(verify(key, signature, message));
        auto longer = message;
        longer.push_back(0);
        EXPECT_FALSE(verify(key, signature, longer));
        // The pre-hashed variant signs SHA-512(message) instead: a signature over the digest
        // is a different signature.
        EXPECT_FALSE(verify(key, signature, test::reference_sha256(message)));
    }
}

// Little-endian 256-bit sum, for S + L.
std::vector<std::uint8_t> add_le(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    unsigned carry = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        carry += unsigned{a[i]} + b[i];
        a[i] = static_cast<std::uint8_t>(carry);
        carry >>= 8;
    }
    return a;
}

std::vector<std::uint8_t> join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
const char* const k_order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const char* const k_identity = "0100000000000000000000000000000000000000000000000000000000000000";
const char* const k_zero = "0000000000000000000000000000000000000000000000000000000000000000";

// Vector 3 of "Taming the many EdDSAs": a key with a small-order part, and a signature that
// holds by either verification formula, the cofactored and the plain one.
struct TamingVector {
    const char* key;
    const char* signature;
    const char* message;
};
constexpr TamingVector k_vector_3{
    "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
    "9046a64750444938de19f227bb80485e92b83fdb4b6506c160484c016cc1852f"
    "87909e14428a7a1d62e9f22f3d3ad7802db02eb2e688b6c52fcd6648a98bd009",
    "9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
};

// Verdicts through the release rules (the digest as the message), for the encodings a hostile
// manifest or a broken key can carry. The twelve numbered vectors are those of Chalkias,
// Garillot and Nikolaenko, "Taming the many EdDSAs" (SSR 2020): small-order and mixed-order
// points, S not below L, non-canonical R and A. Where RFC 8032 lets a verifier choose, the
// verdict is the strict one: S must be below L, and a public key of small order (0, 1, 10, 11)
// or with a small-order part (2 to 5, 8, 9) is refused. Vector 3 is one that the libraries'
// own verifiers answer differently: see below.
CRYPTO_TEST(Ed25519, EdgeCaseVerdictsThroughTheReleaseRules) {
    // A valid signature to mangle: RFC 8032 TEST 1's key over a digest.
    const test::SigningKey signer(hex_bytes(k_rfc8032[0].secret));
    const auto digest = test::reference_sha256(test::bytes_of("launcher"));
    const auto good = signer.sign_message(digest);
    const auto key = signer.public_key();
    const std::vector<std::uint8_t> r(good.begin(), good.begin() + 32);
    const std::vector<std::uint8_t> s(good.begin() + 32, good.end());
    auto s_high_bit = s;
    s_high_bit[31] |= 0x80;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> signature;
        std::vector<std::uint8_t> message;
        bool verifies;
    };
    const auto h = [](const char* hex) { return hex_bytes(hex); };
    // clang-format off
    const Case cases[] = {
        // name                              key             signature                                     message  verifies
        {"valid",                            key,            good,                                         digest,  true},
        {"S + L",                            key,            join(r, add_le(s, h(k_order))),               digest,  false},
        {"S with its top bit set",           key,            join(r, s_high_bit),                          digest,  false},
        {"S = L",                            key,            join(r, h(k_order)),                          digest,  false},
        {"all zero",                         key,            join(h(k_zero), h(k_zero)),                   digest,  false},
        {"identity key, R, S = 0",           h(k_identity),  join(h(k_identity), h(k_zero)),               digest,  false},
        {"0: small A, small R, S = 0",       h("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"), h("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a0000000000000000000000000000000000000000000000000000000000000000"), h("8c93255d71dcab10e8f379c26200f3c7bd5f09d9bc3068d3ef4edeb4853022b6"), false},
        {"1: small A, mixed R",              h("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"), h("f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04"), h("9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79"), false},
        {"2: mixed A, small R",              h("f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43"), h("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa8c4bd45aecaca5b24fb97bc10ac27ac8751a7dfe1baff8b953ec9f5833ca260e"), h("aebf3f2601a0c8c5d39cc7d8911642f740b78168218da8471772b35f9d35b9ab"), false},
        {"3: mixed A, mixed R",              h(k_vector_3.key),  h(k_vector_3.signature),                  h(k_vector_3.message),  false},
        {"4: cofactored formula only",       h("cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d"), h("160a1cb0dc9c0258cd0a7d23e94d8fa878bcb1925f2c64246b2dee1796bed5125ec6bc982a269b723e0668e540911a9a6a58921d6925e434ab10aa7940551a09"), h("e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c"), false},
        {"5: cofactored formula only",       h("cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d"), h("21122a84e0b5fca4052f5b1235c80a537878b38f3142356b2c2384ebad4668b7e40bc836dac0f71076f9abe3a53f9c03c1ceeeddb658d0030494ace586687405"), h("e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c"), false},
        {"6: S > L",                         h("442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623"), h("e96f66be976d82e60150baecff9906684aebb1ef181f67a7189ac78ea23b6c0e547f7690a0e2ddcd04d87dbc3490dc19b3b3052f7ff0538cb68afb369ba3a514"), h("85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40"), false},
        {"7: S >> L",                        h("442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623"), h("8ce5b96c8f26d0ab6c47958c9e68b937104cd36e13c33566acd2fe8d38aa19427e71f98a473474f2f13f06f97c20d58cc3f54b8bd0d272f42b695dd7e89a8c22"), h("85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40"), false},
        {"8: non-canonical R",               h("f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43"), h("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff03be9678ac102edcd92b0210bb34d7428d12ffc5df5f37e359941266a4e35f0f"), h("9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41"), false},
        {"9: non-canonical R",               h("f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43"), h("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffca8c5b64cd208982aa38d4936621a4775aa233aa0505711d8fdcfdaa943d4908"), h("9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41"), false},
        {"10: non-canonical A",              h("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), h("a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dca5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04"), h("e96b7021eb39c1a163b6da4e3093dcd3f21387da4cc4572be588fafae23c155b"), false},
        {"11: non-canonical A",              h("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), h("a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dca5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04"), h("39a591f5321bbe07fd5a23dc2f39d025d74526615746727ceefd6e82ae65c06f"), false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.message.size(), k_sha256_size);
        Sha256Digest as_digest{};
        std::copy(c.message.begin(), c.message.end(), as_digest.begin());
        const auto verdict = release::verify_release_digest(as_digest, encode_base64(c.signature),
                                                            encode_base64(c.key));
        EXPECT_EQ(verify(c.key, c.signature, c.message), c.verifies);
        if (c.verifies) {
            EXPECT_TRUE(verdict) << verdict.error();
        } else {
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error(), "release signature verification failed");
        }
    }
}

// The libraries' own verifiers differ on vector 3, which is why the rules refuse its key: OpenSSL
// takes the hash k modulo L before multiplying the key, so that the key's small-order part drops
// out where k mod L is a multiple of that part's order, as here; libgcrypt multiplies by the
// whole k, whose remainder differs, and refuses. Key generation makes no key with such a part,
// and under a key without one the two formulas, and the two libraries, agree.
CRYPTO_TEST(Ed25519, AKeyWithASmallOrderPartIsRefusedThoughOneLibraryTakesItsSignature) {
    const auto key = hex_bytes(k_vector_3.key);
    const auto signature = hex_bytes(k_vector_3.signature);
    const auto message = hex_bytes(k_vector_3.message);
    const std::span<const std::uint8_t, 32> key_span(key.data(), 32);
    const std::span<const std::uint8_t, 64> signature_span(signature.data(), 64);
    EXPECT_EQ(library::ed25519_verify(key_span, signature_span, message),
              backend_name() == "OpenSSL");
    EXPECT_FALSE(ed25519_public_key_valid(key_span));
    EXPECT_FALSE(verify(key, signature, message));
}

// Keys with a small-order part of every order (2, 4 and 8; support/ed25519_points.h, made with
// libgcrypt's point arithmetic), each with a signature that holds by OpenSSL's own formula, and
// by libgcrypt's only where the whole hash is a multiple of that part's order: every library
// refuses them all, through the release rules too, and verifies the same secret's signature
// under its key without that part.
CRYPTO_TEST(Ed25519, GeneratedKeysWithASmallOrderPartAreRefusedByEveryLibrary) {
    for (std::uint8_t seed = 0; seed < 8; ++seed) {
        const auto message = test::reference_sha256(pattern_bytes(100, seed));
        Sha256Digest digest{};
        std::copy(message.begin(), message.end(), digest.begin());
        for (int torsion = 0; torsion < 8; ++torsion) {
            SCOPED_TRACE(testing::Message() << "seed " << int{seed} << ", torsion " << torsion);
            const auto made = test::sign_with_small_order_part(seed, torsion, message);
            const std::span<const std::uint8_t, 32> key(made.key.data(), 32);
            const std::span<const std::uint8_t, 64> signature(made.signature.data(), 64);
            EXPECT_TRUE(ed25519_public_key_valid(
                std::span<const std::uint8_t, 32>(made.clean_key.data(), 32)));
            EXPECT_TRUE(verify(made.clean_key, made.clean_signature, message));
            if (torsion == 0) {
                // Nothing added: the key is its clean self, and the signature a plain one.
                EXPECT_EQ(made.key, made.clean_key);
                EXPECT_TRUE(verify(made.key, made.signature, message));
                continue;
            }
            EXPECT_NE(made.key, made.clean_key);
            EXPECT_EQ(library::ed25519_verify(key, signature, message),
                      backend_name() == "OpenSSL" || made.holds_with_the_whole_hash);
            EXPECT_FALSE(ed25519_public_key_valid(key));
            EXPECT_FALSE(verify(made.key, made.signature, message));
            const auto verdict = release::verify_release_digest(
                digest, encode_base64(made.signature), encode_base64(made.key));
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error(), "release signature verification failed");
        }
    }
}

// Which public keys the rules take, for encodings that name each kind of point. A refused key
// gives no signature a pass, and none reaches a library that would end the process on it.
CRYPTO_TEST(Ed25519, OnlyKeysOfThePrimeOrderSubgroupAreTaken) {
    struct Case {
        const char* name;
        const char* key;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        // name                             key                                                                 valid
        {"RFC 8032 TEST 1",                 "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        {"RFC 8032 TEST 2",                 "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", true},
        {"Taming 6 and 7 (order L)",        "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623", true},
        {"Taming 2, 8, 9 (mixed order)",    "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43", false},
        {"Taming 3, 4, 5 (mixed order)",    k_vector_3.key,                                                     false},
        {"a point of order 8, negated",     "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", false},
        {"y = p + 3, a second encoding",    "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"y of no point",                   "7f3a86a244b9d026843738deb48d03ed3034ef8590e4d26399aec2bd042af820", false},
        // Points of order L with a small coordinate, on which libgcrypt 1.10 ends the process.
        {"y = 26",                          "1a00000000000000000000000000000000000000000000000000000000000000", false},
        {"y = 26, x negative",              "1a00000000000000000000000000000000000000000000000000000000000080", false},
        {"x = 42",                          "74fad717a1be11745c7587805a262b67596e9f1569c25be588d15e91bf75484e", false},
        // Of order L, a coordinate between 2^192 and 2^224: of full size in 64-bit limbs.
        {"y below 2^224",                   "3b6965bdc3515fb4db9d40646e88c941218dba6b202cdfd2be8ca2e700000000", true},
        {"x below 2^224",                   "f3f8c998c6f246ab294f0f3d38acfa59cbc8b6bb5e8fba1c93400d9fd4657eb7", true},
    };
    // clang-format on
    const test::SigningKey signer;
    const auto message = test::reference_sha256(test::bytes_of("launcher"));
    const auto signature = signer.sign_message(message);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = hex_bytes(c.key);
        ASSERT_EQ(key.size(), k_ed25519_public_key_size);
        EXPECT_EQ(ed25519_public_key_valid(std::span<const std::uint8_t, 32>(key.data(), 32)),
                  c.valid);
        EXPECT_FALSE(verify(key, signature, message));
    }
}

// libgcrypt takes the message through an S-expression, which corrupts a value near 64 KiB and
// then ends the process, so no library verifies a message longer than 32 KiB, although the
// longer signatures here are genuine (OpenSSL's own verifier takes them). The release rule only
// ever verifies a 32-byte digest.
CRYPTO_TEST(Ed25519, MessagesBeyond32KiBAreRefusedByEveryLibrary) {
    // RFC 8032 TEST 1's key; the signatures made by OpenSSL.
    const auto key = hex_bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    struct Case {
        std::size_t size;
        const char* signature;
        bool verifies;
    };
    // clang-format off
    const Case cases[] = {
        {32768, "77795a66181b72c860057b5065826aaf9d5d3681058b935886bdee1755cc528f569d6abb1cd0602620c9b4123ca2f4201adfffe7c2b1953fc531a74c43e49509", true},
        {32769, "d412988a47b23e9a417484616c6809a969ffd4c0a7e412a2ef351ce28885a0e5f099fdda38626a89ab021be7520af572e2aad4458442a7e0804aa695cf59c50c", false},
        {70000, "c5d24d0fa23b11bbd200f606bf7ed2ec0355960f597efc7bb79a4259fb88ff91be2708210fb9c13fd455ef8ab4153afd25c8a984ea3f9ba11fe4f5b7a5db7406", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto message = pattern_bytes(c.size, 9);
        const auto signature = hex_bytes(c.signature);
        EXPECT_EQ(verify(key, signature, message), c.verifies);
        if (backend_name() == "OpenSSL") {
            EXPECT_TRUE(library::ed25519_verify(
                std::span<const std::uint8_t, 32>(key.data(), 32),
                std::span<const std::uint8_t, 64>(signature.data(), 64), message));
        }
        auto other = message;
        other.back() ^= 1;
        EXPECT_FALSE(verify(key, signature, other));
    }
}

// The points of small order in each of their encodings: the eight canonical ones, y given as
// y + p, and x zero but marked negative.
const char* const k_small_order[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

CRYPTO_TEST(Ed25519, SmallOrderKeysAreRefusedAndSmallOrderRNeverVerifies) {
    const test::SigningKey signer;
    const auto message = test::reference_sha256(test::bytes_of("launcher"));
    const auto signature = signer.sign_message(message);
    const std::vector<std::uint8_t> s(signature.begin() + 32, signature.end());
    for (const char* point : k_small_order) {
        SCOPED_TRACE(point);
        // As the key, under which a small-order R with S = 0 holds for every message; also
        // the encodings that make libgcrypt end the process must come back as a verdict.
        for (const char* r : k_small_order)
            EXPECT_FALSE(verify(hex_bytes(point), join(hex_bytes(r), hex_bytes(k_zero)), message))
                << "R " << r;
        EXPECT_FALSE(verify(hex_bytes(point), signature, message));
        // As R of a real key's signature.
        EXPECT_FALSE(verify(signer.public_key(), join(hex_bytes(point), s), message));
        EXPECT_FALSE(
            verify(signer.public_key(), join(hex_bytes(point), hex_bytes(k_zero)), message));
    }
}

CRYPTO_TEST(Ed25519, RandomKeysSignAndEveryFlippedBitFails) {
    for (std::uint8_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(int{round});
        const test::SigningKey signer;
        const auto file = pattern_bytes(1000 + round, round);
        const auto message = test::reference_sha256(file);
        const auto signature = signer.sign_message(message);
        const auto key = signer.public_key();
        ASSERT_TRUE(verify(key, signature, message));
        EXPECT_TRUE(
            release::verify_release_signature(file, encode_base64(signature), encode_base64(key)));
        for (std::size_t bit = 0; bit < 8 * std::size_t{64}; ++bit) {
            auto flipped = signature;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(key, flipped, message)) << "signature bit " << bit;
        }
        for (std::size_t bit = 0; bit < 8 * std::size_t{32}; ++bit) {
            auto flipped_key = key;
            flipped_key[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(flipped_key, signature, message)) << "key bit " << bit;
            auto flipped_message = message;
            flipped_message[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(key, signature, flipped_message)) << "message bit " << bit;
        }
    }
}

CRYPTO_TEST(RandomBytes, FillsWhatItIsGiven) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size + 2, 0xA5);
        ASSERT_TRUE(random_bytes(std::span(bytes).subspan(1, size)));
        EXPECT_EQ(bytes.front(), 0xA5); // nothing written outside the span
        EXPECT_EQ(bytes.back(), 0xA5);
    }
    // 32 draws of 16 bytes: all different, and each byte value spread (a stuck or zero
    // generator fails; a working one fails with a chance far below 2^-100).
    std::set<std::vector<std::uint8_t>> draws;
    std::set<std::uint8_t> values;
    for (int i = 0; i < 32; ++i) {
        std::vector<std::uint8_t> draw(16);
        ASSERT_TRUE(random_bytes(draw));
        values.insert(draw.begin(), draw.end());
        draws.insert(draw);
    }
    EXPECT_EQ(draws.size(), 32u);
    EXPECT_GT(values.size(), 100u);
}

CRYPTO_TEST(Backend, IsTheLibraryThisProgramWasBuiltFor) {
    // Both libraries define the same functions: a program linked with the wrong one would
    // test the other twice.
    EXPECT_EQ(backend_name(), ZR_EXPECTED_BACKEND);
}

} // namespace
} // namespace zr::crypto

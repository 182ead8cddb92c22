#include "release/signature.h"

#include <cassert>
#include <memory>
#include <openssl/evp.h>

namespace zr::release {

namespace {

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char symbol) {
    if (symbol >= 'A' && symbol <= 'Z')
        return symbol - 'A';
    if (symbol >= 'a' && symbol <= 'z')
        return symbol - 'a' + 26;
    if (symbol >= '0' && symbol <= '9')
        return symbol - '0' + 52;
    if (symbol == '+')
        return 62;
    if (symbol == '/')
        return 63;
    return -1;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const int value = symbol_value(text[i]);
        if (value < 0)
            return std::nullopt; // includes an "=" before the end
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    // With one "=" the last symbol leaves 2 unused bits, with two 4; both must be zero.
    if (bits != 0)
        return std::nullopt;
    return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (left > 1)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2)
            group |= bytes[i + 2];
        text += k_alphabet[(group >> 18) & 63];
        text += k_alphabet[(group >> 12) & 63];
        text += left > 1 ? k_alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? k_alphabet[group & 63] : '=';
    }
    return text;
}

std::array<std::uint8_t, 32> release_digest(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // SHA-256 of memory cannot fail short of a broken OpenSSL installation.
    const int ok =
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    assert(ok == 1 && length == digest.size());
    (void)ok;
    return digest;
}

void ReleaseDigest::ContextDeleter::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

ReleaseDigest::ReleaseDigest() : m_context(EVP_MD_CTX_new()) {
    // As in release_digest: only a broken OpenSSL installation (or no memory at all for a
    // few hundred bytes) fails here.
    const bool ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    assert(ok);
    (void)ok;
}
ReleaseDigest::ReleaseDigest(ReleaseDigest&&) noexcept = default;
ReleaseDigest& ReleaseDigest::operator=(ReleaseDigest&&) noexcept = default;
ReleaseDigest::~ReleaseDigest() = default;

void ReleaseDigest::update(std::span<const std::uint8_t> piece) {
    const int ok = EVP_DigestUpdate(m_context.get(), piece.data(), piece.size());
    assert(ok == 1);
    (void)ok;
}

std::array<std::uint8_t, 32> ReleaseDigest::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    const int ok = EVP_DigestFinal_ex(m_context.get(), digest.data(), &length);
    assert(ok == 1 && length == digest.size());
    (void)ok;
    return digest;
}

namespace {

struct DecodedTexts {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> signature;
};

// Steps 1 to 3 of the check: both texts decode and have their lengths.
Result<DecodedTexts> decode_texts(std::string_view signature_b64,
                                  std::string_view release_public_key_b64) {
    auto key = decode_base64_strict(release_public_key_b64);
    if (!key)
        return fail("invalid release public key");
    auto signature = decode_base64_strict(signature_b64);
    if (!signature)
        return fail("invalid release signature encoding");
    if (key->size() != 32 || signature->size() != 64)
        return fail("release signature or public key missing/malformed");
    return DecodedTexts{std::move(*key), std::move(*signature)};
}

// The last step: Ed25519 over the digest.
Result<void> verify_decoded(const DecodedTexts& texts, const std::array<std::uint8_t, 32>& digest) {
    const std::unique_ptr<EVP_PKEY, PkeyDeleter> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, texts.key.data(), texts.key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest (NULL md): it verifies the 32 digest bytes as its
    // message, which is the plain variant the publisher signs with.
    const bool verified =
        public_key && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
        EVP_DigestVerify(context.get(), texts.signature.data(), texts.signature.size(),
                         digest.data(), digest.size()) == 1;
    if (!verified)
        return fail("release signature verification failed");
    return {};
}

} // namespace

Result<void> verify_release_signature(std::span<const std::uint8_t> bytes,
                                      std::string_view signature_b64,
                                      std::string_view release_public_key_b64) {
    // The texts are checked first, so that a broken key or signature costs no hashing.
    const auto texts = TRY(decode_texts(signature_b64, release_public_key_b64));
    return verify_decoded(texts, release_digest(bytes));
}

Result<void> verify_release_digest(const std::array<std::uint8_t, 32>& digest,
                                   std::string_view signature_b64,
                                   std::string_view release_public_key_b64) {
    const auto texts = TRY(decode_texts(signature_b64, release_public_key_b64));
    return verify_decoded(texts, digest);
}

} // namespace zr::release

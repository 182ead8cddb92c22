#include "release/signature.h"

#include "base/base64.h"
#include "release/texts.h"

#include <vector>

namespace zr::release {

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
        return fail(std::string(k_invalid_public_key));
    auto signature = decode_base64_strict(signature_b64);
    if (!signature)
        return fail(std::string(k_invalid_signature_encoding));
    if (key->size() != crypto::k_ed25519_public_key_size ||
        signature->size() != crypto::k_ed25519_signature_size)
        return fail(std::string(k_malformed_signature_or_key));
    return DecodedTexts{std::move(*key), std::move(*signature)};
}

// The last step: Ed25519 over the digest as the message.
Result<void> verify_decoded(const DecodedTexts& texts, const crypto::Sha256Digest& digest) {
    const std::span<const std::uint8_t, crypto::k_ed25519_public_key_size> key(
        texts.key.data(), crypto::k_ed25519_public_key_size);
    const std::span<const std::uint8_t, crypto::k_ed25519_signature_size> signature(
        texts.signature.data(), crypto::k_ed25519_signature_size);
    if (!crypto::ed25519_verify(key, signature, digest))
        return fail(std::string(k_verification_failed));
    return {};
}

} // namespace

Result<void> verify_release_signature(std::span<const std::uint8_t> bytes,
                                      std::string_view signature_b64,
                                      std::string_view release_public_key_b64) {
    // The texts are checked first, so that a broken key or signature costs no hashing.
    const auto texts = TRY(decode_texts(signature_b64, release_public_key_b64));
    return verify_decoded(texts, crypto::sha256(bytes));
}

Result<void> verify_release_digest(const crypto::Sha256Digest& digest,
                                   std::string_view signature_b64,
                                   std::string_view release_public_key_b64) {
    const auto texts = TRY(decode_texts(signature_b64, release_public_key_b64));
    return verify_decoded(texts, digest);
}

} // namespace zr::release

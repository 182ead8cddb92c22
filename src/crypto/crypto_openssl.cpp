#include "base/deleter.h"
#include "crypto/library.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zr::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // SHA-256 of memory cannot fail short of a broken OpenSSL installation.
    const int ok =
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    assert(ok == 1 && length == digest.size());
    (void)ok;
    return digest;
}

struct Sha256::State {
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> context{EVP_MD_CTX_new()};
};

void Sha256::free_state(State* state) noexcept {
    delete state;
}

Sha256::Sha256() : m_state(new State) {
    // As in sha256(): only a broken OpenSSL installation (or no memory at all for a few
    // hundred bytes) fails here.
    const bool ok =
        m_state->context && EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr) == 1;
    assert(ok);
    (void)ok;
}

void Sha256::update(std::span<const std::uint8_t> piece) {
    const int ok = EVP_DigestUpdate(m_state->context.get(), piece.data(), piece.size());
    assert(ok == 1);
    (void)ok;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    const int ok = EVP_DigestFinal_ex(m_state->context.get(), digest.data(), &length);
    assert(ok == 1 && length == digest.size());
    (void)ok;
    return digest;
}

namespace library {

bool ed25519_verify(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key,
                    std::span<const std::uint8_t, k_ed25519_signature_size> signature,
                    std::span<const std::uint8_t> message) {
    const Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest (NULL md): the message is signed as it stands, which
    // is the plain variant.
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

} // namespace library

Result<void> random_bytes(std::span<std::uint8_t> bytes) {
    // RAND_bytes counts in int: fill larger requests in turns.
    while (!bytes.empty()) {
        const std::size_t count = std::min<std::size_t>(bytes.size(), INT_MAX);
        if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
            return fail("the system's random number generator failed");
        bytes = bytes.subspan(count);
    }
    return {};
}

std::string_view backend_name() {
    return "OpenSSL";
}

} // namespace zr::crypto

#include "base/deleter.h"
#include "crypto/library.h"

#include <algorithm>
#include <cassert>
#include <gcrypt.h>
#include <memory>

namespace zr::crypto {

namespace {

// libgcrypt must be told once, before any other call, which version the program was built
// against and how its memory is kept. The installer holds no secret, so the secure-memory pool
// (locked pages, which would need privileges or warn without them) is switched off. A library
// of the same process may have done this already; then its set-up stands.
bool initialised() {
    static const bool ok = [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0)
            return gcry_check_version(GCRYPT_VERSION) != nullptr;
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false; // the library found at run time is older than its headers
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ok;
}

// The longest message taken. libgcrypt's S-expressions count in 16 bits: a value near 64 KiB
// (the exact limit depends on the rest of the expression) is corrupted on the way in and
// libgcrypt then ends the process.
constexpr std::size_t k_gcrypt_max_message = 32768;

using Sexp = Owned<gcry_sexp, gcry_sexp_release>;

// Builds an S-expression from `format` and its arguments; null when libgcrypt refuses.
template <typename... Arguments> Sexp build(const char* format, Arguments... arguments) {
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, format, arguments...) != 0)
        return nullptr;
    return Sexp(sexp);
}

} // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    // Without a usable library there is no digest to give: a broken installation.
    const bool ok = initialised();
    assert(ok);
    (void)ok;
    Sha256Digest digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    return digest;
}

struct Sha256::State {
    gcry_md_hd_t handle{nullptr};
    ~State() { gcry_md_close(handle); }
};

void Sha256::free_state(State* state) noexcept {
    delete state;
}

Sha256::Sha256() : m_state(new State) {
    // As in sha256(): only a broken installation (or no memory for a few hundred bytes) fails.
    const bool ok =
        initialised() && gcry_md_open(&m_state->handle, GCRY_MD_SHA256, 0) == 0 && m_state->handle;
    assert(ok);
    (void)ok;
}

void Sha256::update(std::span<const std::uint8_t> piece) {
    gcry_md_write(m_state->handle, piece.data(), piece.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    const unsigned char* result = gcry_md_read(m_state->handle, GCRY_MD_SHA256);
    assert(result);
    std::copy(result, result + digest.size(), digest.begin());
    return digest;
}

namespace library {

bool ed25519_verify(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key,
                    std::span<const std::uint8_t, k_ed25519_signature_size> signature,
                    std::span<const std::uint8_t> message) {
    // The release rule only ever verifies a 32-byte digest; a message too long for an
    // S-expression is refused, never verified.
    if (!initialised() || message.size() > k_gcrypt_max_message)
        return false;
    // "(flags eddsa)" selects RFC 8032 EdDSA over the curve (not ECDSA on it); the key is the
    // raw 32-byte encoding and the message goes in as it stands, SHA-512 being part of Ed25519
    // itself, not a pre-hash.
    const Sexp key = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                           static_cast<int>(public_key.size()), public_key.data());
    const Sexp value =
        build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
    const Sexp data = build("(data (flags eddsa) (hash-algo sha512) (value %b))",
                            static_cast<int>(message.size()), message.data());
    return key && value && data && gcry_pk_verify(value.get(), data.get(), key.get()) == 0;
}

} // namespace library

Result<void> random_bytes(std::span<std::uint8_t> bytes) {
    if (!initialised())
        return fail("the cryptography library could not be initialised");
    // libgcrypt ends the process itself if its generator cannot be seeded: there is no
    // failure to pass on.
    gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
    return {};
}

std::string_view backend_name() {
    return "libgcrypt";
}

} // namespace zr::crypto

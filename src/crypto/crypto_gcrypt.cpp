#include "base/deleter.h"
#include "crypto/library.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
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

using Sexp = Owned<gcry_sexp, gcry_sexp_release>;
using Context = Owned<gcry_context, gcry_ctx_release>;
using Mpi = Owned<gcry_mpi, gcry_mpi_release>;
using Point = Owned<gcry_mpi_point, gcry_mpi_point_release>;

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
    // libgcrypt's S-expressions count in 16 bits: a value near 64 KiB (the exact limit depends
    // on the rest of the expression) is corrupted on the way in and libgcrypt then ends the
    // process. The rules refuse a message longer than k_ed25519_max_message_size first.
    if (!initialised() || message.size() > k_ed25519_max_message_size)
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

namespace {

// A curve context holding the point that `public_key` names as its "q", decoded by libgcrypt;
// null when libgcrypt refuses the encoding.
Context key_context(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key) {
    if (!initialised())
        return nullptr;
    const Sexp key = build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                           static_cast<int>(public_key.size()), public_key.data());
    gcry_ctx_t context = nullptr;
    if (!key || gcry_mpi_ec_new(&context, key.get(), nullptr) != 0)
        return nullptr;
    return Context(context);
}

} // namespace

std::optional<Coordinate>
ed25519_decoded_x(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key) {
    const Context context = key_context(public_key);
    const Mpi x(context ? gcry_mpi_ec_get_mpi("q.x", context.get(), 1) : nullptr);
    if (!x)
        return std::nullopt;
    // Big-endian out of libgcrypt, little-endian here.
    Coordinate big_endian{};
    std::size_t written = 0;
    if (gcry_mpi_get_nbits(x.get()) > 8 * big_endian.size() ||
        gcry_mpi_print(GCRYMPI_FMT_USG, big_endian.data(), big_endian.size(), &written, x.get()) !=
            0)
        return std::nullopt;
    Coordinate little_endian{};
    std::copy(big_endian.begin(), big_endian.begin() + static_cast<std::ptrdiff_t>(written),
              little_endian.rend() - static_cast<std::ptrdiff_t>(written));
    return little_endian;
}

bool ed25519_in_prime_order_subgroup(
    std::span<const std::uint8_t, k_ed25519_public_key_size> public_key) {
    // libgcrypt's decoding does not check that the point it makes lies on the curve; its
    // curve check does, and needs coordinates of full size (below 2^192 it ends the process),
    // which the rules have seen to. The scalar multiplication is libgcrypt's own; on the
    // twisted Edwards curve the identity is (0, 1).
    const Context context = key_context(public_key);
    if (!context)
        return false;
    const Point point(gcry_mpi_ec_get_point("q", context.get(), 1));
    const Mpi order(gcry_mpi_ec_get_mpi("n", context.get(), 1));
    const Point product(gcry_mpi_point_new(0));
    const Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    if (!point || !order || !product || !x || !y ||
        gcry_mpi_ec_curve_point(point.get(), context.get()) == 0)
        return false;
    gcry_mpi_ec_mul(product.get(), order.get(), point.get(), context.get());
    return gcry_mpi_ec_get_affine(x.get(), y.get(), product.get(), context.get()) == 0 &&
           gcry_mpi_cmp_ui(x.get(), 0) == 0 && gcry_mpi_cmp_ui(y.get(), 1) == 0;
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

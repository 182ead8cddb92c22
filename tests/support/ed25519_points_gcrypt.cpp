// Keys with a small-order part and signatures under them, made with libgcrypt's public point
// arithmetic (gcry_mpi_ec_*) and numbers (gcry_mpi_*): no test signer can make them, because
// key generation only ever gives multiples of the base point.

#include "base/deleter.h"
#include "support/ed25519_points.h"
#include "support/gcrypt_setup.h"

#include <algorithm>
#include <array>
#include <gcrypt.h>
#include <stdexcept>
#include <string>

namespace zr::test {

namespace {

using Context = Owned<gcry_context, gcry_ctx_release>;
using Mpi = Owned<gcry_mpi, gcry_mpi_release>;
using Point = Owned<gcry_mpi_point, gcry_mpi_point_release>;

// A point of order 8 (one of the four), encoded.
constexpr std::array<std::uint8_t, 32> k_order_8_point = {
    0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
    0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05};

template <typename T> T checked(T value, const char* what) {
    if (!value)
        throw std::runtime_error(std::string("libgcrypt could not make ") + what);
    return value;
}

Mpi number() {
    return checked(Mpi(gcry_mpi_new(0)), "a number");
}

// The little-endian `bytes` as a number.
Mpi from_little_endian(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> big_endian(bytes.rbegin(), bytes.rend());
    gcry_mpi_t value = nullptr;
    if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, big_endian.data(), big_endian.size(), nullptr) != 0)
        throw std::runtime_error("libgcrypt could not read a number");
    return Mpi(value);
}

// `value` (below 2^256) as 32 little-endian bytes.
std::vector<std::uint8_t> to_little_endian(gcry_mpi_t value) {
    std::vector<std::uint8_t> big_endian(32);
    std::size_t written = 0;
    if (gcry_mpi_get_nbits(value) > 256 ||
        gcry_mpi_print(GCRYMPI_FMT_USG, big_endian.data(), big_endian.size(), &written, value) != 0)
        throw std::runtime_error("libgcrypt could not write a number");
    big_endian.resize(written);
    std::vector<std::uint8_t> little_endian(big_endian.rbegin(), big_endian.rend());
    little_endian.resize(32, 0);
    return little_endian;
}

// SHA-512 of the pieces joined, as a little-endian number (how Ed25519 reads its hashes).
Mpi hash(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    std::vector<std::uint8_t> joined;
    for (const auto& piece : pieces)
        joined.insert(joined.end(), piece.begin(), piece.end());
    std::array<std::uint8_t, 64> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA512, digest.data(), joined.data(), joined.size());
    return from_little_endian(digest);
}

class Curve {
public:
    Curve() {
        set_up_gcrypt();
        gcry_ctx_t context = nullptr;
        if (gcry_mpi_ec_new(&context, nullptr, "Ed25519") != 0)
            throw std::runtime_error("libgcrypt has no Ed25519 curve");
        m_context.reset(context);
        m_base.reset(checked(gcry_mpi_ec_get_point("g", context, 1), "the base point"));
        m_order.reset(checked(gcry_mpi_ec_get_mpi("n", context, 1), "the group order"));
        m_order_8.reset(checked(gcry_mpi_point_new(0), "a point"));
        const Mpi encoded(gcry_mpi_set_opaque_copy(nullptr, k_order_8_point.data(), 256));
        if (!encoded || gcry_mpi_ec_decode_point(m_order_8.get(), encoded.get(), context) != 0)
            throw std::runtime_error("libgcrypt could not decode the point of order 8");
    }

    gcry_mpi_t order() const { return m_order.get(); }

    // [scalar]B + [torsion]T8.
    Point point(gcry_mpi_t scalar, int torsion) const {
        const Point multiple(checked(gcry_mpi_point_new(0), "a point"));
        const Point small(checked(gcry_mpi_point_new(0), "a point"));
        Point sum(checked(gcry_mpi_point_new(0), "a point"));
        const Mpi times(
            checked(gcry_mpi_set_ui(nullptr, static_cast<unsigned long>(torsion)), "a number"));
        // The products come back with coordinates of full size, which the sum needs.
        gcry_mpi_ec_mul(multiple.get(), scalar, m_base.get(), m_context.get());
        gcry_mpi_ec_mul(small.get(), times.get(), m_order_8.get(), m_context.get());
        gcry_mpi_ec_add(sum.get(), multiple.get(), small.get(), m_context.get());
        return sum;
    }

    // The RFC 8032 encoding of `point`, by libgcrypt's own encoder.
    std::vector<std::uint8_t> encode(gcry_mpi_point_t point) const {
        if (gcry_mpi_ec_set_point("q", point, m_context.get()) != 0)
            throw std::runtime_error("libgcrypt could not take a point");
        const Mpi encoded(
            checked(gcry_mpi_ec_get_mpi("q@eddsa", m_context.get(), 1), "an encoding"));
        unsigned int bits = 0;
        const auto* bytes =
            static_cast<const std::uint8_t*>(gcry_mpi_get_opaque(encoded.get(), &bits));
        if (bytes == nullptr || bits != 256)
            throw std::runtime_error("libgcrypt gave no 32-byte encoding");
        return {bytes, bytes + 32};
    }

private:
    Context m_context;
    Point m_base, m_order_8;
    Mpi m_order;
};

// S = r + k a modulo L, with k = SHA-512(R || key || message) reduced, little-endian.
std::vector<std::uint8_t> response(const Curve& curve, gcry_mpi_t r, gcry_mpi_t k,
                                   gcry_mpi_t secret) {
    const Mpi product = number(), sum = number();
    gcry_mpi_mulm(product.get(), k, secret, curve.order());
    gcry_mpi_addm(sum.get(), r, product.get(), curve.order());
    return to_little_endian(sum.get());
}

// Whether `value` is a multiple of 2^bits.
bool multiple_of_power_of_two(gcry_mpi_t value, int bits) {
    for (int bit = 0; bit < bits; ++bit)
        if (gcry_mpi_test_bit(value, static_cast<unsigned int>(bit)) != 0)
            return false;
    return true;
}

} // namespace

SmallOrderPartSignature sign_with_small_order_part(std::uint8_t seed, int torsion,
                                                   std::span<const std::uint8_t> message) {
    if (torsion < 0 || torsion > 7)
        throw std::invalid_argument("torsion is a multiple of the order-8 point, 0 to 7");
    const Curve curve;
    // [torsion]T8 has order 8 / gcd(torsion, 8): 2^order_bits.
    const int order_bits = torsion == 0 ? 0 : torsion % 2 != 0 ? 3 : torsion % 4 != 0 ? 2 : 1;

    const std::uint8_t secret_seed[] = {'a', seed};
    const Mpi secret = hash({secret_seed});
    gcry_mpi_mod(secret.get(), secret.get(), curve.order());
    SmallOrderPartSignature made;
    made.key = curve.encode(curve.point(secret.get(), torsion).get());
    made.clean_key = curve.encode(curve.point(secret.get(), 0).get());

    // A nonce r whose R makes k mod L a multiple of the small part's order, so that [k mod L]T
    // vanishes and the signature holds with the reduced hash.
    for (std::uint32_t attempt = 0;; ++attempt) {
        const std::uint8_t nonce_seed[] = {'r', seed, static_cast<std::uint8_t>(torsion),
                                           static_cast<std::uint8_t>(attempt),
                                           static_cast<std::uint8_t>(attempt >> 8)};
        const Mpi r = hash({nonce_seed});
        gcry_mpi_mod(r.get(), r.get(), curve.order());
        const auto big_r = curve.encode(curve.point(r.get(), 0).get());
        const Mpi k = hash({big_r, made.key, message});
        const Mpi reduced = number();
        gcry_mpi_mod(reduced.get(), k.get(), curve.order());
        if (!multiple_of_power_of_two(reduced.get(), order_bits))
            continue;
        made.signature = big_r;
        const auto s = response(curve, r.get(), reduced.get(), secret.get());
        made.signature.insert(made.signature.end(), s.begin(), s.end());
        made.holds_with_the_whole_hash = multiple_of_power_of_two(k.get(), order_bits);

        const Mpi clean_k = hash({big_r, made.clean_key, message});
        gcry_mpi_mod(clean_k.get(), clean_k.get(), curve.order());
        made.clean_signature = big_r;
        const auto clean_s = response(curve, r.get(), clean_k.get(), secret.get());
        made.clean_signature.insert(made.clean_signature.end(), clean_s.begin(), clean_s.end());
        return made;
    }
}

} // namespace zr::test

#include "base/deleter.h"
#include "crypto/library.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>
#include <openssl/bn.h>
#include <openssl/ec.h>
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

namespace {

using Number = Owned<BIGNUM, BN_free>;

// Arithmetic modulo p = 2^255 - 19 on OpenSSL's numbers, for the few steps that read a key's
// point. A step answers null where OpenSSL fails (no memory, no inverse of zero, no root of a
// number that is no square), and a step given null answers null, so that a chain of steps is
// checked once, at its end.
class Field {
public:
    Field() {
        if (m_context && m_p && BN_set_bit(m_p.get(), 255) == 1 && BN_sub_word(m_p.get(), 19) == 1)
            m_ready = true;
    }

    const BIGNUM* p() const { return m_ready ? m_p.get() : nullptr; }
    BN_CTX* context() const { return m_context.get(); }

    Number small(BN_ULONG value) const {
        Number made(BN_new());
        return made && BN_set_word(made.get(), value) == 1 ? std::move(made) : nullptr;
    }

    // The y of an encoding: its low 255 bits, little-endian.
    static Number y_of(std::span<const std::uint8_t, 32> encoding) {
        std::array<std::uint8_t, 32> bytes{};
        std::copy(encoding.begin(), encoding.end(), bytes.begin());
        bytes[31] &= 0x7f;
        return Number(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    }

    Number add(const Number& a, const Number& b) const { return apply(BN_mod_add, a, b); }
    Number sub(const Number& a, const Number& b) const { return apply(BN_mod_sub, a, b); }
    Number mul(const Number& a, const Number& b) const { return apply(BN_mod_mul, a, b); }
    Number div(const Number& a, const Number& b) const { return mul(a, inverse(b)); }

    Number inverse(const Number& a) const {
        Number made(BN_new());
        return made && a && p() && BN_mod_inverse(made.get(), a.get(), p(), context()) != nullptr
                   ? std::move(made)
                   : nullptr;
    }

    // A square root, either of the two.
    Number sqrt(const Number& a) const {
        Number made(BN_new());
        return made && a && p() && BN_mod_sqrt(made.get(), a.get(), p(), context()) != nullptr
                   ? std::move(made)
                   : nullptr;
    }

private:
    template <typename Operation>
    Number apply(Operation operation, const Number& a, const Number& b) const {
        Number made(BN_new());
        return made && a && b && p() && operation(made.get(), a.get(), b.get(), p(), context()) == 1
                   ? std::move(made)
                   : nullptr;
    }

    Owned<BN_CTX, BN_CTX_free> m_context{BN_CTX_new()};
    Number m_p{BN_new()};
    bool m_ready = false;
};

// Ed25519's d = -121665 / 121666.
Number edwards_d(const Field& field) {
    return field.sub(field.small(0), field.div(field.small(121665), field.small(121666)));
}

} // namespace

std::optional<Coordinate>
ed25519_decoded_x(std::span<const std::uint8_t, k_ed25519_public_key_size> public_key) {
    // RFC 8032 (5.1.3): x^2 = (y^2 - 1) / (d y^2 + 1), and x the root whose parity the sign
    // bit gives. There is no root where the quotient is no square: then no point has this y.
    const Field field;
    const Number one = field.small(1);
    const Number y = Field::y_of(public_key);
    const Number y2 = field.mul(y, y);
    const Number x2 =
        field.div(field.sub(y2, one), field.add(field.mul(edwards_d(field), y2), one));
    Number x = field.sqrt(x2);
    if (!x)
        return std::nullopt;
    const bool negative = (public_key[31] & 0x80) != 0;
    if (BN_is_zero(x.get()) && negative)
        return std::nullopt; // 0 has no negative
    if ((BN_is_odd(x.get()) == 1) != negative) {
        x = field.sub(field.small(0), x);
        if (!x)
            return std::nullopt;
    }
    Coordinate bytes{};
    if (BN_bn2lebinpad(x.get(), bytes.data(), static_cast<int>(bytes.size())) !=
        static_cast<int>(bytes.size()))
        return std::nullopt;
    return bytes;
}

bool ed25519_in_prime_order_subgroup(
    std::span<const std::uint8_t, k_ed25519_public_key_size> public_key) {
    // OpenSSL has no point arithmetic for Ed25519's twisted Edwards form, but its curves in
    // short Weierstrass form take the same group. The point (x, y) goes to u = (1 + y) / (1 - y)
    // on Curve25519 (v^2 = u^3 + A u^2 + u, A = 486662; RFC 7748, 4.1), and from there to
    // X = u + A/3 on Y^2 = X^3 + a X + b with a = (3 - A^2) / 3 and b = (2 A^3 - 9 A) / 27. Both
    // maps keep the group law, so the point's order too. Only u, not x, goes into X, and either
    // root Y serves: the sign of x picks between a point and its negative, of the same order.
    // y = 1 (the identity, for which u has no value) is of small order and never comes here.
    const Field field;
    const Number one = field.small(1), big_a = field.small(486662);
    const Number a_squared = field.mul(big_a, big_a);
    const Number a = field.div(field.sub(field.small(3), a_squared), field.small(3));
    const Number b = field.div(field.sub(field.mul(field.small(2), field.mul(a_squared, big_a)),
                                         field.mul(field.small(9), big_a)),
                               field.small(27));
    const Number y = Field::y_of(public_key);
    const Number u = field.div(field.add(one, y), field.sub(one, y));
    const Number x = field.add(u, field.div(big_a, field.small(3)));
    // L = 2^252 + 27742317777372353535851937790883648493
    BIGNUM* parsed = nullptr;
    if (!a || !b || !x || BN_dec2bn(&parsed, "27742317777372353535851937790883648493") == 0)
        return false;
    const Number order(parsed);
    if (BN_set_bit(order.get(), 252) != 1)
        return false;

    BN_CTX* context = field.context();
    const Owned<EC_GROUP, EC_GROUP_free> group(
        EC_GROUP_new_curve_GFp(field.p(), a.get(), b.get(), context));
    const Owned<EC_POINT, EC_POINT_free> point(group ? EC_POINT_new(group.get()) : nullptr);
    const Owned<EC_POINT, EC_POINT_free> product(group ? EC_POINT_new(group.get()) : nullptr);
    // Setting X fails where no Y has it: then the key names no point of the curve.
    return point && product &&
           EC_POINT_set_compressed_coordinates(group.get(), point.get(), x.get(), 0, context) ==
               1 &&
           EC_POINT_mul(group.get(), product.get(), nullptr, point.get(), order.get(), context) ==
               1 &&
           EC_POINT_is_at_infinity(group.get(), product.get()) == 1;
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

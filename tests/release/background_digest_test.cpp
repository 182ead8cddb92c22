#include "release/background_digest.h"
#include "release/release_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace zr::release {
namespace {

crypto::Sha256Digest whole_digest(const std::vector<std::uint8_t>& bytes) {
    return crypto::sha256(bytes);
}

TEST(BackgroundDigest, EqualsTheDigestOfTheWholeHoweverTheBytesArrive) {
    const auto body = test::pattern_bytes((3 << 20) + 333, 8);
    struct Case {
        std::string name;
        std::size_t piece;
        std::size_t move_every; // pieces between moves of the bytes to a new place; 0: never
    };
    const Case cases[] = {
        {"16 KiB pieces", std::size_t{16} * 1024, 0},
        {"one byte at a time, moved often", 1, 50'000},
        {"odd pieces, moved", 7'777, 40},
        {"one piece", body.size(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundDigest digest;
        // The bytes land in a buffer that is sometimes replaced by a copy elsewhere, with the
        // old place overwritten, as a growing download buffer would be.
        auto buffer = std::make_unique<std::vector<std::uint8_t>>();
        buffer->reserve(body.size());
        std::size_t pieces = 0;
        for (std::size_t at = 0; at < body.size(); at += c.piece) {
            const std::size_t end = std::min(at + c.piece, body.size());
            buffer->insert(buffer->end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                           body.begin() + static_cast<std::ptrdiff_t>(end));
            digest.publish(buffer->data(), buffer->size());
            if (c.move_every != 0 && ++pieces % c.move_every == 0) {
                digest.settle();
                auto moved = std::make_unique<std::vector<std::uint8_t>>(*buffer);
                moved->reserve(body.size());
                std::fill(buffer->begin(), buffer->end(), 0);
                buffer = std::move(moved);
            }
        }
        EXPECT_EQ(digest.finish(buffer->data(), buffer->size()), whole_digest(body));
    }
}

TEST(BackgroundDigest, AnEmptyBodyAndAnAbandonedOne) {
    BackgroundDigest empty;
    EXPECT_EQ(empty.finish(nullptr, 0), whole_digest({}));

    // A download that fails half-way destroys the digest unfinished; that must simply end.
    const auto body = test::pattern_bytes(5 << 20, 2);
    BackgroundDigest abandoned;
    abandoned.publish(body.data(), body.size());
}

} // namespace
} // namespace zr::release

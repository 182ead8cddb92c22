// SHA-256 throughput of the library behind crypto.h, fed the way BackgroundDigest feeds it: a
// large buffer in 1 MiB batches. Built once per library (sha256_speed_openssl,
// sha256_speed_gcrypt), so that the two are compared on the same machine in the same run.
// Usage: sha256_speed [MiB] (default 512); prints one line with the best of three passes.

#include "crypto/crypto.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    constexpr std::size_t k_batch = std::size_t{1} << 20;
    std::vector<std::uint8_t> bytes(mib * k_batch);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);

    double best = 0;
    std::uint8_t sink = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        zr::crypto::Sha256 digest;
        for (std::size_t at = 0; at < bytes.size(); at += k_batch)
            digest.update(std::span(bytes).subspan(at, std::min(k_batch, bytes.size() - at)));
        sink ^= digest.finish()[0];
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(bytes.size()) / took.count());
    }
    std::printf("sha256 %.*s %zu MiB in 1 MiB batches: %.2f GB/s (digest byte %u)\n",
                static_cast<int>(zr::crypto::backend_name().size()),
                zr::crypto::backend_name().data(), mib, best / 1e9, unsigned{sink});
    return 0;
}

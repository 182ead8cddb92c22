#include "commands.h"
#include "crypto/crypto.h"
#include "install/launcher_file.h"
#include "release/download.h"
#include "release/manifest.h"
#include "release/texts.h"

#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace zr::publisher {

namespace {

// The SHA-256 digest of `bytes` in hexadecimal, to tell two launcher files apart without
// keeping both.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : crypto::sha256(bytes)) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// What one mirror serves, as far as the installer is concerned.
struct Served {
    std::size_t mirror; // 1-based
    release::Release release;
    std::string launcher_sha256;
};

// The installer may read the manifest from one mirror and the launcher from another, so every
// mirror must serve the same release. Names each difference from the first mirror that
// passed; empty when they all agree.
std::vector<std::string> disagreements(const std::vector<Served>& served) {
    std::vector<std::string> found;
    for (std::size_t i = 1; i < served.size(); ++i) {
        const Served& first = served.front();
        const Served& other = served[i];
        std::string what;
        auto differs = [&](std::string_view field, const std::string& mine,
                           const std::string& theirs) {
            if (mine == theirs)
                return;
            what += what.empty() ? "" : ", ";
            what.append(field).append(" ").append(theirs).append(" where mirror ");
            what += std::to_string(first.mirror) + " has " + mine;
        };
        differs("version", '"' + first.release.version + '"', '"' + other.release.version + '"');
        differs("size", std::to_string(first.release.size), std::to_string(other.release.size));
        differs("signature", first.release.signature, other.release.signature);
        differs("launcher SHA-256", first.launcher_sha256, other.launcher_sha256);
        if (!what.empty())
            found.push_back("mirror " + std::to_string(other.mirror) +
                            " serves another release: " + what);
    }
    return found;
}

} // namespace

int audit(const std::string& public_key, const release::MirrorList& mirrors,
          const release::ClientSettings& settings) {
    auto client = release::build_http_client(settings);
    if (!client) {
        std::printf("%s\n", client.error().c_str());
        return 1;
    }
    int failures = 0;
    std::vector<Served> served;
    for (std::size_t i = 0; i < mirrors.size(); ++i) {
        std::printf("mirror %zu (%s): ", i + 1, mirrors[i].c_str());
        std::fflush(stdout);
        const auto record = release::fetch_release_from(*client, mirrors[i]);
        if (!record) {
            std::printf("manifest: %s\n", release::release_failure(record.error()).c_str());
            ++failures;
            continue;
        }
        double last_percent = 0;
        const auto bytes = release::download_from(
            *client, mirrors[i], install::k_launcher_file_name, *record, public_key,
            [&](std::string_view, double percent) { last_percent = percent; });
        if (!bytes) {
            std::printf("version %s; launcher: %s\n", record->version.c_str(),
                        release::download_failure(bytes.error()).c_str());
            ++failures;
            continue;
        }
        std::printf("ok: version %s, %zu bytes, signature verified\n", record->version.c_str(),
                    bytes->size());
        served.push_back({i + 1, *record, sha256_hex(*bytes)});
        if (last_percent != 100.0 && !bytes->empty())
            std::printf("  note: progress ended at %g%% (the manifest's size differs from the "
                        "file and the mirror states no length)\n",
                        last_percent);
    }
    const auto differences = disagreements(served);
    for (const auto& difference : differences)
        std::printf("mirrors disagree: %s\n", difference.c_str());
    return failures == 0 && differences.empty() ? 0 : 1;
}

} // namespace zr::publisher

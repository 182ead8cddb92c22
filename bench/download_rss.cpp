// Peak memory of a launcher download at the size cap: serves a signed 512 MiB file through a
// local zr-mirror, downloads it with download_launcher and prints the process's peak resident
// set size against the file size. The file must be held once: the peak should stay close to
// the file size plus the program's own baseline, never near twice the file size.
//
// usage: download_rss [SIZE_BYTES]   (default 536870912; build with the release or demo preset,
// since the sanitizers of the dev preset add their own memory)

#include "base/base64.h"
#include "crypto/crypto.h"
#include "release/download.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zr::release;

// The name the launcher is published under on the benchmark's mirror.
constexpr std::string_view k_file_name = "ZarnithRemake.exe";

double rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "download_rss: %s\n", message.c_str());
    std::exit(1);
}

// SHA-256 of a file read in 1 MiB steps, so that signing does not raise the peak itself.
zr::crypto::Sha256Digest file_digest(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        die("cannot read " + path.string());
    zr::crypto::Sha256 digest;
    std::vector<std::uint8_t> buffer(1 << 20);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        digest.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    ::close(fd);
    return digest.finish();
}

std::string sign_digest(EVP_PKEY* key, const zr::crypto::Sha256Digest& digest) {
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context, signature.data(), &length, digest.data(), digest.size()) != 1)
        die("cannot sign");
    EVP_MD_CTX_free(context);
    return zr::encode_base64(signature);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : k_size_cap;
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    char pattern[] = "/tmp/zr-download-rss-XXXXXX";
    if (!::mkdtemp(pattern))
        die("cannot make a temporary folder");
    const fs::path folder = pattern;
    const fs::path file = folder / "dl" / k_file_name;
    fs::create_directories(file.parent_path());

    // A file of varied bytes (not a sparse one) so that the transfer is realistic.
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::uint8_t> block(1 << 20);
        std::uint32_t state = 1;
        for (std::uint64_t written = 0; written < size;) {
            for (auto& byte : block) {
                state = state * 1103515245u + 12345u;
                byte = static_cast<std::uint8_t>(state >> 16);
            }
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
            if (::write(fd, block.data(), count) != static_cast<ssize_t>(count))
                die("cannot write the test file");
            written += count;
        }
        ::close(fd);
    }

    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    std::vector<std::uint8_t> raw(32);
    std::size_t raw_length = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &raw_length);
    const Release release{
        .version = "bench", .size = size, .signature = sign_digest(key, file_digest(file))};
    EVP_PKEY_free(key);

    // zr-mirror on a free port; its first line names the address.
    int out[2];
    if (::pipe(out) != 0)
        die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string mirror = (bin / "zr-mirror").string();
    std::vector<char*> arguments{const_cast<char*>(mirror.c_str()), const_cast<char*>("--root"),
                                 const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, mirror.c_str(), &actions, nullptr, arguments.data(), environ) != 0)
        die("cannot start " + mirror);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    if (!line.starts_with("listening "))
        die("zr-mirror did not start");
    const std::string base = line.substr(10) + "/dl";

    const double before = rss_mib();
    auto client = build_http_client(ClientSettings{});
    if (!client)
        die(client.error());
    std::uint64_t events = 0;
    const auto started = std::chrono::steady_clock::now();
    auto bytes =
        download_launcher(*client, {base, base, base}, k_file_name, release, zr::encode_base64(raw),
                          [&](std::string_view, double) { ++events; });
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const double peak = rss_mib();

    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    fs::remove_all(folder);
    if (!bytes)
        die(bytes.error());

    const double file_mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("file size            %10.1f MiB\n", file_mib);
    std::printf("peak RSS before      %10.1f MiB\n", before);
    std::printf("peak RSS after       %10.1f MiB\n", peak);
    std::printf("peak RSS / file size %10.3f\n", peak / file_mib);
    std::printf("growth / file size   %10.3f  (1.0 = the file held once)\n",
                (peak - before) / file_mib);
    std::printf("buffer capacity      %10zu bytes (file %llu)\n", bytes->capacity(),
                static_cast<unsigned long long>(size));
    std::printf("progress events      %10llu\n", static_cast<unsigned long long>(events));
    std::printf("download + verify    %10.2f s (%.0f MiB/s)\n", elapsed.count(),
                file_mib / elapsed.count());
    return 0;
}

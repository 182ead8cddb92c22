// zr-release: the publisher's tool. Makes a release key pair, signs a launcher file into a
// release manifest, verifies a manifest and file, and audits live mirrors the way the
// installer reads them.

#include "base/base64.h"
#include "base/utf8.h"
#include "base/version.h"
#include "crypto/crypto.h"
#include "platform/file_ops.h"
#include "platform/system_error.h"
#include "release/download.h"
#include "release/http_client.h"
#include "release/manifest.h"
#include "release/mirrors.h"
#include "release/signature.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zr::fail;
using zr::Result;
namespace release = zr::release;

constexpr std::string_view k_help = R"(usage:
  zr-release keygen --out FILE
  zr-release sign --key FILE --version VERSION LAUNCHER
  zr-release verify --public-key BASE64 --manifest FILE LAUNCHER
  zr-release audit --public-key BASE64 [--ca-file PEM] [--connect-timeout-ms N]
                   [--read-timeout-ms N] MIRROR MIRROR MIRROR
  zr-release --version

keygen   makes a new Ed25519 release key: writes the private key to FILE (PKCS#8 PEM,
         readable by you only; an existing file is never overwritten) and prints the public
         key, 44 characters of Base64, which is built into the installer.
sign     prints the release manifest (zarnith-launcher.json) for LAUNCHER: its version, its
         size in bytes and its signature. Publish it next to the launcher on every mirror.
verify   says whether a manifest and a launcher file are accepted by an installer built with
         the given public key (exit status 0 if they are, 1 if not).
audit    reads the manifest and the launcher from each mirror (a base address ending in
         /dl) exactly as the installer does, and reports per mirror what the installer would
         conclude, with the installer's own texts. The installer may read the manifest from
         one mirror and the launcher from another, so the mirrors must also serve the same
         release: audit names every field and file that differs (exit status 0 only if all
         three pass and agree).

The signing rule: the signed message is the SHA-256 digest (32 bytes) of the launcher file
exactly as served, and nothing else (neither the version nor the size is covered); it is
signed with plain Ed25519 (RFC 8032, not the pre-hashed variant, no context), and the
64-byte signature is written in standard Base64 with "=" padding (88 characters) as the
manifest's "signature". The installer accepts a file only if that signature verifies
against its built-in public key, and refuses files larger than 536870912 bytes.
)";

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
    // The publisher's own files: a launcher is as large as it is, and the installer's cap
    // is the installer's to apply.
    auto content = zr::platform::read_file(path, std::numeric_limits<std::size_t>::max());
    if (!content)
        return fail("cannot read " + path + ": " +
                    zr::platform::system_error_text(content.error()));
    return std::vector<std::uint8_t>(content->begin(), content->end());
}

Result<std::string> public_key_text(EVP_PKEY* key) {
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != 32)
        return fail("cannot read the public key: " + openssl_reason());
    return zr::encode_base64(raw);
}

int keygen(const std::string& out) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        std::fprintf(stderr, "zr-release: cannot make a key: %s\n", openssl_reason().c_str());
        return 1;
    }
    std::unique_ptr<BIO, BioDeleter> pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        std::fprintf(stderr, "zr-release: cannot encode the key: %s\n", openssl_reason().c_str());
        return 1;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);
    auto public_key = public_key_text(key.get());
    if (!public_key) {
        std::fprintf(stderr, "zr-release: %s\n", public_key.error().c_str());
        return 1;
    }

    // O_EXCL: an existing key (perhaps the one releases are signed with) is never replaced.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "zr-release: cannot create %s: %s\n", out.c_str(),
                     zr::platform::system_error_text(errno).c_str());
        return 1;
    }
    bool written = ::fchmod(fd, 0600) == 0;
    for (long done = 0; written && done < size;) {
        const ssize_t count = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        written = count > 0;
        done += count > 0 ? count : 0;
    }
    written = written && ::fsync(fd) == 0;
    const int saved = errno;
    written = ::close(fd) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "zr-release: cannot write %s: %s\n", out.c_str(),
                     zr::platform::system_error_text(saved).c_str());
        ::unlink(out.c_str());
        return 1;
    }
    std::printf("%s\n", public_key->c_str());
    return 0;
}

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

Result<Pkey> read_private_key(const std::string& path) {
    // Opened once, so that the mode checked is that of the file read.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return fail("cannot read " + path + ": " + zr::platform::system_error_text(errno));
    // Signing still works: the publisher may be on a machine of their own. But a key that
    // others can read can sign launchers that every installer accepts.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        std::fprintf(stderr,
                     "zr-release: warning: the private key %s can be read by other users (mode "
                     "%04o); make it readable by you only: chmod 600 %s\n",
                     path.c_str(), static_cast<unsigned>(status.st_mode & 07777), path.c_str());
    std::string pem;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail("cannot read " + path + ": " + zr::platform::system_error_text(errno));
        if (count == 0)
            break;
        pem.append(buffer, static_cast<std::size_t>(count));
    }
    std::unique_ptr<BIO, BioDeleter> file(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!file)
        return fail("cannot read " + path + ": " + openssl_reason());
    Pkey key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key)
        return fail(path + " is not a PEM private key: " + openssl_reason());
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return fail(path + " is not an Ed25519 key");
    return key;
}

Result<std::string> sign_file(EVP_PKEY* key, std::span<const std::uint8_t> bytes) {
    const auto digest = zr::crypto::sha256(bytes);
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, digest.data(), digest.size()) !=
            1 ||
        length != 64)
        return fail("cannot sign: " + openssl_reason());
    return zr::encode_base64(signature);
}

int sign(const std::string& key_path, const std::string& version, const std::string& launcher) {
    auto run = [&]() -> Result<std::string> {
        // The manifest is JSON, which holds only Unicode text; the installer shows the version.
        if (!zr::is_valid_utf8(version))
            return fail("the version is not UTF-8 text; give it as UTF-8 (the installer shows "
                        "it to players as it stands)");
        const Pkey key = TRY(read_private_key(key_path));
        const auto bytes = TRY(read_file(launcher));
        if (bytes.size() > release::k_size_cap)
            return fail(launcher + " has " + std::to_string(bytes.size()) +
                        " bytes; the installer refuses files over " +
                        std::to_string(release::k_size_cap));
        const release::Release record{.version = version,
                                      .size = bytes.size(),
                                      .signature = TRY(sign_file(key.get(), bytes))};
        // Check the result the way the installer will before anyone publishes it.
        const std::string public_key = TRY(public_key_text(key.get()));
        TRY_VOID(release::verify_release_signature(bytes, record.signature, public_key));
        return release::release_to_json(record).dump(2);
    };
    auto manifest = run();
    if (!manifest) {
        std::fprintf(stderr, "zr-release: %s\n", manifest.error().c_str());
        return 1;
    }
    std::printf("%s\n", manifest->c_str());
    return 0;
}

int verify(const std::string& public_key, const std::string& manifest_path,
           const std::string& launcher) {
    auto manifest = read_file(manifest_path);
    auto bytes = manifest ? read_file(launcher) : manifest;
    if (!bytes) {
        std::fprintf(stderr, "zr-release: %s\n", bytes.error().c_str());
        return 1;
    }
    const auto record = release::parse_manifest(
        std::string_view(reinterpret_cast<const char*>(manifest->data()), manifest->size()));
    if (!record) {
        std::printf("not accepted: %s is not a readable manifest (the installer says \"error "
                    "decoding response body\")\n",
                    manifest_path.c_str());
        return 1;
    }
    if (bytes->size() > release::k_size_cap) {
        std::printf("not accepted: файл слишком большой\n");
        return 1;
    }
    const auto verified = release::verify_release_signature(*bytes, record->signature, public_key);
    if (!verified) {
        std::printf("not accepted: %s\n", verified.error().c_str());
        return 1;
    }
    std::printf("accepted: version %s, %zu bytes\n", record->version.c_str(), bytes->size());
    if (record->size != bytes->size())
        std::printf("note: the manifest states %llu bytes; the installer shows that size and "
                    "uses it for progress when a mirror states no length\n",
                    static_cast<unsigned long long>(record->size));
    return 0;
}

// The SHA-256 digest of `bytes` in hexadecimal, to tell two launcher files apart without
// keeping both.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "(no digest: " + openssl_reason() + ")";
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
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
            std::printf("manifest: не удалось получить данные о версии: %s\n",
                        record.error().c_str());
            ++failures;
            continue;
        }
        double last_percent = 0;
        const auto bytes = release::download_from(
            *client, mirrors[i], *record, public_key,
            [&](std::string_view, double percent) { last_percent = percent; });
        if (!bytes) {
            std::printf("version %s; launcher: не удалось скачать лаунчер: %s\n",
                        record->version.c_str(), bytes.error().c_str());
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

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "zr-release: %s\n(see zr-release --help)\n", message.c_str());
    std::exit(2);
}

std::chrono::milliseconds parse_ms(const std::string& text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        usage_error("not a positive number of milliseconds: " + text);
    return std::chrono::milliseconds(value);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        usage_error("no command");
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(k_help.data(), stdout);
        return 0;
    }
    // Only in the command's place: "sign --version VERSION" names the launcher's version.
    if (command == "--version") {
        std::printf("zr-release %s\n", std::string(zr::program_version()).c_str());
        return 0;
    }

    std::string out, key, version, public_key, manifest;
    release::ClientSettings settings;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage_error(std::string(argument) + " needs a value");
            return argv[++i];
        };
        if (argument == "--out")
            out = value();
        else if (argument == "--key")
            key = value();
        else if (argument == "--version")
            version = value();
        else if (argument == "--public-key")
            public_key = value();
        else if (argument == "--manifest")
            manifest = value();
        else if (argument == "--ca-file")
            settings.ca_file = value();
        else if (argument == "--connect-timeout-ms")
            settings.connect_timeout = parse_ms(value());
        else if (argument == "--read-timeout-ms")
            settings.read_timeout = parse_ms(value());
        else if (argument == "--help" || argument == "-h") {
            std::fputs(k_help.data(), stdout);
            return 0;
        } else if (argument.starts_with("--"))
            usage_error("unknown option " + std::string(argument));
        else
            positional.emplace_back(argument);
    }

    if (command == "keygen") {
        if (out.empty() || !positional.empty())
            usage_error("keygen takes --out FILE");
        return keygen(out);
    }
    if (command == "sign") {
        if (key.empty() || version.empty() || positional.size() != 1)
            usage_error("sign takes --key FILE --version VERSION LAUNCHER");
        return sign(key, version, positional[0]);
    }
    if (command == "verify") {
        if (public_key.empty() || manifest.empty() || positional.size() != 1)
            usage_error("verify takes --public-key BASE64 --manifest FILE LAUNCHER");
        return verify(public_key, manifest, positional[0]);
    }
    if (command == "audit") {
        if (public_key.empty() || positional.size() != 3)
            usage_error("audit takes --public-key BASE64 and three mirror addresses");
        return audit(public_key, {positional[0], positional[1], positional[2]}, settings);
    }
    usage_error("unknown command " + std::string(command));
}

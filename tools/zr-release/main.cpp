// zr-release: the publisher's tool. Makes a release key pair, signs a launcher file into a
// release manifest, verifies a manifest and file, and audits live mirrors the way the
// installer reads them.

#include "base/version.h"
#include "commands.h"
#include "release/http_client.h"
#include "release/mirrors.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace release = zr::release;
using zr::publisher::audit;
using zr::publisher::keygen;
using zr::publisher::sign;
using zr::publisher::verify;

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

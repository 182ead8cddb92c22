#include "base/base64.h"
#include "base/utf8.h"
#include "commands.h"
#include "crypto/crypto.h"
#include "ed25519_key.h"
#include "files.h"
#include "release/download.h"
#include "release/manifest.h"
#include "release/signature.h"

#include <cstdio>

namespace zr::publisher {

int sign(const std::string& key_path, const std::string& version, const std::string& launcher) {
    auto run = [&]() -> Result<std::string> {
        // The manifest is JSON, which holds only Unicode text; the installer shows the version.
        if (!is_valid_utf8(version))
            return fail("the version is not UTF-8 text; give it as UTF-8 (the installer shows "
                        "it to players as it stands)");
        const Ed25519Key key = TRY(read_private_key(key_path));
        const auto bytes = TRY(read_file(launcher));
        if (bytes.size() > release::k_size_cap)
            return fail(launcher + " has " + std::to_string(bytes.size()) +
                        " bytes; the installer refuses files over " +
                        std::to_string(release::k_size_cap));
        // The release rule: Ed25519 over the SHA-256 digest of the file as served.
        const auto signature = TRY(key.sign(crypto::sha256(bytes)));
        const release::Release record{
            .version = version, .size = bytes.size(), .signature = encode_base64(signature)};
        // Check the result the way the installer will before anyone publishes it.
        const std::string public_key = TRY(key.public_key_base64());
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

} // namespace zr::publisher

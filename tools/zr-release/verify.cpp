#include "commands.h"
#include "files.h"
#include "release/download.h"
#include "release/manifest.h"
#include "release/signature.h"

#include <cstdio>

namespace zr::publisher {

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

} // namespace zr::publisher

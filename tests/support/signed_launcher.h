#pragma once

// Test support: a launcher signed with the demo key and published in a mirror folder, as a
// release is served.

#include "subprocess.h"
#include "temp_folder.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace zr::test {

inline const char* const demo_public_key = "05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=";

// Signs `bytes` with the demo key and publishes them with their manifest in `mirror_root`,
// laid out the way zr-mirror serves a release.
inline void publish_launcher(const std::filesystem::path& mirror_root, const std::string& bytes,
                             const std::string& version) {
    const auto launcher = mirror_root / "dl" / "ZarnithRemake.exe";
    write_text(launcher, bytes);
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    Subprocess sign(bin_dir() / "zr-release",
                    {"sign", "--key", (source_dir() / "keys/demo-release.key.pem").string(),
                     "--version", version, launcher.string()});
    // Signing reads the whole file, which takes a while for a large one in a sanitizer build;
    // the time-out only guards against a hang.
    std::string manifest;
    while (auto line = sign.read_line(std::chrono::minutes(10)))
        manifest += *line + "\n";
    ASSERT_EQ(sign.wait(), 0) << "zr-release sign failed";
    ASSERT_FALSE(manifest.empty()) << "zr-release sign printed no manifest";
    write_text(mirror_root / "dl" / "zarnith-launcher.json", manifest);
}

} // namespace zr::test

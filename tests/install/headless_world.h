#pragma once

// Test support for driving zr-headless end to end: a throw-away user world (home, XDG folders
// and a desktop in a temporary folder), a signed launcher published in a mirror folder, and
// zr-headless itself with helpers to read its lines.

#include "../support/subprocess.h"
#include "../support/temp_folder.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// One user's world, all inside one temporary folder: home, data and config folders, a
// desktop, and a folder to start programs in.
struct World {
    TempFolder root;
    std::filesystem::path home = root.path() / "home";
    std::filesystem::path desktop = home / "Desktop";
    std::filesystem::path config = home / ".config";
    std::filesystem::path data = home / ".local/share";
    std::filesystem::path settings_folder = config / "ZarnithRemake";
    std::filesystem::path shortcut = desktop / "ZarnithRemake.desktop";

    World() {
        std::filesystem::create_directories(desktop);
        write_text(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        std::filesystem::create_directories(data);
    }
    std::vector<std::string> environment() const {
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string(),
                "XDG_DATA_HOME=" + data.string()};
    }
};

class Headless {
public:
    using Json = nlohmann::json;

    // zr-headless with all three mirrors at `mirror`, run in `working_directory` (empty: ours).
    Headless(const World& world, const std::string& mirror,
             const std::filesystem::path& working_directory = {})
        : m_process(bin_dir() / "zr-headless",
                    {"--mirror", mirror, "--mirror", mirror, "--mirror", mirror, "--public-key",
                     demo_public_key, "--connect-timeout-ms", "5000", "--read-timeout-ms", "20000"},
                    {world.environment(), working_directory}) {}

    void call(int id, const std::string& command, const Json& args) {
        m_process.write(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n");
    }

    // The next line, parsed; a null value at the end of output or after `timeout`.
    Json next(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        auto line = m_process.read_line(timeout);
        return line ? Json::parse(*line) : Json();
    }

    // Reads lines until the answer to `id` and answers it (null when none came).
    Json answer_to(int id) {
        for (;;) {
            auto value = next();
            if (value.is_null() || (value.contains("id") && value["id"] == id))
                return value;
        }
    }

    Subprocess& process() { return m_process; }

private:
    Subprocess m_process;
};

} // namespace zr::test

// What flushing the launcher to stable storage costs when it is placed: times placing a
// 512 MiB launcher as the installer does (staging file flushed before the rename, folder
// flushed after) against the same steps without any flush.
//
//   place_fsync [folder] [rounds]     folder ("" or none: a new one under $TMPDIR or /tmp)

#include "install/launcher_file.h"
#include "platform/file_ops.h"
#include "platform/path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace platform = zr::platform;

// The placement steps with no flush at all, for comparison.
bool place_without_flush(const std::vector<std::uint8_t>& bytes,
                         const std::filesystem::path& folder) {
    auto staging = platform::join(folder, "ZarnithRemake.exe.part");
    auto launcher = platform::join(folder, "ZarnithRemake.exe");
    return platform::create_folders(folder) &&
           platform::write_file(staging, bytes, platform::FileMode::Executable) &&
           platform::rename_replace(staging, launcher);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    bool own_folder = argc <= 1 || *argv[1] == '\0';
    if (!own_folder) {
        folder = argv[1];
    } else {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/place-fsync-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
    }
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<std::uint8_t> bytes(512u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);

    std::vector<double> flushed, unflushed;
    for (int round = 0; round < rounds; ++round) {
        // Every round places into empty folders and starts with no dirty pages left over
        // from the one before.
        std::filesystem::remove_all(folder / "plain");
        std::filesystem::remove_all(folder / "flushed");
        ::sync();
        auto start = Clock::now();
        if (!place_without_flush(bytes, folder / "plain")) {
            std::fprintf(stderr, "placing without flush failed\n");
            return 1;
        }
        unflushed.push_back(seconds_since(start));

        ::sync();
        start = Clock::now();
        if (auto placed = zr::install::place_launcher(bytes, (folder / "flushed").native());
            !placed) {
            std::fprintf(stderr, "%s\n", placed.error().c_str());
            return 1;
        }
        flushed.push_back(seconds_since(start));
        std::printf("round %d: without flush %.3f s, with flush %.3f s\n", round + 1,
                    unflushed.back(), flushed.back());
    }
    double plain = median(unflushed), durable = median(flushed);
    std::printf("512 MiB, median of %d: without flush %.3f s, with flush %.3f s, cost %.3f s "
                "(%.0f MiB/s to stable storage)\n",
                rounds, plain, durable, durable - plain, 512.0 / durable);
    if (own_folder) {
        std::filesystem::remove_all(folder);
    } else {
        std::filesystem::remove_all(folder / "plain");
        std::filesystem::remove_all(folder / "flushed");
    }
    return 0;
}

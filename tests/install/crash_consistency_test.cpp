// Kills zr-headless with SIGKILL at random moments while it installs a large launcher over an
// existing one, and checks after every kill that the launcher's name never holds part of a
// file: the old launcher whole, the new one whole, or (only between moving the old one aside
// and the final rename) nothing, with the old one whole under its moved-aside name. After
// every kill an install to the end must succeed.

#include "../support/headless.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>

namespace zr::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = Headless::Json;

// Under ThreadSanitizer every program here runs several times slower, so the launcher is
// smaller there; the kill windows narrow, but what the test checks does not change.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t launcher_size = 16u << 20;
#else
constexpr std::size_t launcher_size = 64u << 20;
#endif
// The kill loop runs at least `min_kills` rounds, then stops after `kill_budget` or
// `max_kills`, whichever comes first, so that the test stays under a minute on an idle
// machine (each round downloads the launcher twice).
constexpr int min_kills = 4;
constexpr int max_kills = 60;
constexpr auto kill_budget = std::chrono::seconds(25);

std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::ifstream("/dev/urandom", std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

// Differs from `bytes` in every byte, so that no mix or prefix of the two can pass for
// either.
std::string every_byte_changed(std::string bytes) {
    for (char& byte : bytes)
        byte = static_cast<char>(byte ^ 0x5A);
    return bytes;
}

// Reads lines until `deadline`, so that the child never blocks on a full pipe while the test
// waits. Answers the first line that is the event phase `wanted` or an answer, or null when
// the time is up or the output ended first.
Json drain_until(Headless& headless, Clock::time_point deadline, std::string_view wanted = {}) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Json();
        auto value = headless.next(left);
        if (value.is_null() || value.contains("id") ||
            (!wanted.empty() &&
             value.value("payload", Json::object()).value("phase", "") == wanted))
            return value;
    }
}

long long microseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

// What the launcher's name holds after a kill.
enum class Outcome { OldLauncher, NewLauncher, Absent };

class CrashConsistency : public ::testing::Test {
protected:
    FakeUser user;
    TempFolder served;
    fs::path install_path = user.games() / "Zarnith Remake";
    fs::path launcher = install_path / "ZarnithRemake.exe";
    fs::path staging = install_path / "ZarnithRemake.exe.part";

    // The launcher files an install moved aside, by name.
    std::vector<fs::path> moved_aside() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(install_path))
            if (entry.path().filename().string().rfind("_update_old-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    // Every file an install moved aside must be the whole `old`. They are removed once
    // checked, to keep the disk use of many rounds small.
    int check_and_remove_moved_aside(const std::string& old) {
        int count = 0;
        for (const auto& path : moved_aside()) {
            const auto bytes = read_text(path);
            EXPECT_TRUE(bytes == old) << path.filename() << " is not the whole old launcher ("
                                      << bytes.size() << " bytes)";
            fs::remove(path);
            ++count;
        }
        return count;
    }
};

TEST_F(CrashConsistency, AKilledInstallLeavesTheOldLauncherTheNewOneOrNothingNeverAPart) {
    const auto new_bytes = random_bytes(launcher_size);
    const auto old_bytes = every_byte_changed(new_bytes);
    publish_launcher(served.path(), new_bytes, "2.0.0");
    if (HasFatalFailure())
        return;
    Mirror mirror(served.path());

    // One install to the end gives the timings the kill moments are drawn from: the whole
    // install, and the disk work after the download.
    Clock::duration whole_install, disk_work;
    {
        const auto started = Clock::now();
        Headless headless(user, mirror.base());
        headless.call(1, "start_install", {{"installPath", install_path.string()}});
        const auto reached =
            drain_until(headless, Clock::now() + std::chrono::seconds(120), "installing");
        ASSERT_FALSE(reached.is_null() || reached.contains("id")) << reached.dump();
        const auto installing = Clock::now();
        ASSERT_EQ(headless.answer_to(1), Json::parse(R"({"id":1,"ok":null})"));
        whole_install = Clock::now() - started;
        disk_work = Clock::now() - installing;
    }
    ASSERT_EQ(read_text(launcher), new_bytes);

    // ZR_CRASH_SEED repeats the kill moments of an earlier run (as far as timing allows).
    const char* given_seed = std::getenv("ZR_CRASH_SEED");
    const auto seed = given_seed != nullptr ? static_cast<unsigned>(std::stoul(given_seed))
                                            : std::random_device{}();
    std::mt19937 random(seed);
    std::cout << "seed " << seed << "; a whole install took " << microseconds(whole_install) / 1000
              << " ms, its disk work " << microseconds(disk_work) / 1000 << " ms\n";

    int kills = 0, aside_checked = 0;
    std::map<Outcome, int> outcomes;
    const auto loop_end = Clock::now() + kill_budget;
    while (kills < min_kills || (kills < max_kills && Clock::now() < loop_end)) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kills + 1));
        // The launcher in place is the old one; what the last kill left beside it (a staging
        // file) stays, as it would on a user's disk.
        write_text(launcher, old_bytes);
        {
            Headless headless(user, mirror.base());
            headless.call(1, "start_install", {{"installPath", install_path.string()}});
            // Most kills land in the disk work, where the files change; the rest anywhere.
            if (std::uniform_int_distribution(0, 3)(random) != 0) {
                const auto reached =
                    drain_until(headless, Clock::now() + std::chrono::seconds(120), "installing");
                ASSERT_FALSE(reached.is_null() || reached.contains("id")) << reached.dump();
                const auto delay = std::uniform_int_distribution<long long>(
                    0, microseconds(disk_work) * 6 / 5)(random);
                drain_until(headless, Clock::now() + std::chrono::microseconds(delay));
            } else {
                const auto delay = std::uniform_int_distribution<long long>(
                    0, microseconds(whole_install))(random);
                drain_until(headless, Clock::now() + std::chrono::microseconds(delay));
            }
            headless.process().kill(SIGKILL);
            headless.process().wait();
        }
        ++kills;

        auto outcome = Outcome::Absent;
        if (fs::exists(launcher)) {
            const auto bytes = read_text(launcher);
            if (bytes == old_bytes)
                outcome = Outcome::OldLauncher;
            else if (bytes == new_bytes)
                outcome = Outcome::NewLauncher;
            else
                FAIL() << "the launcher's name holds " << bytes.size()
                       << " bytes that are neither launcher whole";
        }
        ++outcomes[outcome];
        if (outcome == Outcome::Absent) {
            // Only the moment between the two renames leaves no launcher: the old one must
            // then be whole under its moved-aside name.
            const auto aside = moved_aside();
            EXPECT_EQ(aside.size(), 1u) << "no launcher, and no old one moved aside";
        }
        if (fs::exists(staging)) {
            // A staging file is only ever the start of the new launcher.
            const auto part = read_text(staging);
            EXPECT_TRUE(part.size() <= new_bytes.size() &&
                        new_bytes.compare(0, part.size(), part) == 0)
                << "the staging file holds " << part.size()
                << " bytes that are not the new launcher's start";
        }
        aside_checked += check_and_remove_moved_aside(old_bytes);

        // Whatever the kill left, the next install succeeds and leaves no staging file.
        Headless headless(user, mirror.base());
        headless.call(1, "start_install", {{"installPath", install_path.string()}});
        ASSERT_EQ(headless.answer_to(1), Json::parse(R"({"id":1,"ok":null})"));
        ASSERT_EQ(read_text(launcher), new_bytes) << "the following install did not place it";
        EXPECT_FALSE(fs::exists(staging)) << "a finished install leaves no staging file";
        // It moved the old launcher aside unless the kill came after that.
        aside_checked +=
            check_and_remove_moved_aside(outcome == Outcome::OldLauncher ? old_bytes : new_bytes);
    }

    std::cout << kills << " kills: old " << outcomes[Outcome::OldLauncher] << ", new "
              << outcomes[Outcome::NewLauncher] << ", absent " << outcomes[Outcome::Absent] << "; "
              << aside_checked << " moved-aside launchers checked\n";
}

} // namespace
} // namespace zr::test

#include "install/launcher_file.h"
#include "release/download.h"
#include "release_support.h"
#include "support/subprocess.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zr::release {
namespace {

using test::Mirror;
using test::SigningKey;
using test::TempFolder;

std::string down_mirror() {
    return "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/dl";
}

std::string launcher_of(const std::string& base) {
    return base + "/ZarnithRemake.exe";
}

// Time-outs far above what loopback needs; the time-out test sets its own.
ClientSettings quick(std::chrono::milliseconds read_timeout = std::chrono::milliseconds(5000)) {
    return ClientSettings{.connect_timeout = std::chrono::milliseconds(5000),
                          .read_timeout = read_timeout,
                          .ca_file = {}};
}

struct Progress {
    std::vector<double> percents;
    ProgressFn sink() {
        return [this](std::string_view phase, double percent) {
            EXPECT_EQ(phase, "downloading");
            percents.push_back(percent);
        };
    }
};

class Download : public testing::Test {
protected:
    void SetUp() override { m_release = test::publish(m_folder.path(), m_file, m_key); }

    Result<platform::LargeBuffer> download(const MirrorList& mirrors, Progress& progress,
                                           const Release* release = nullptr,
                                           const ClientSettings& settings = quick()) {
        auto client = build_http_client(settings);
        EXPECT_TRUE(client) << client.error();
        return download_launcher(*client, mirrors, install::k_launcher_file_name,
                                 release ? *release : m_release, m_key.public_key_b64(),
                                 progress.sink());
    }

    Mirror faulty(const std::vector<std::string>& faults, const TempFolder* folder = nullptr) {
        std::vector<std::string> options;
        for (const std::string& fault : faults) {
            options.emplace_back("--fault");
            options.push_back(fault);
        }
        return Mirror((folder ? *folder : m_folder).path(), options);
    }

    TempFolder m_folder;
    SigningKey m_key;
    std::vector<std::uint8_t> m_file = test::pattern_bytes(3 * 1024 * 1024 + 17, 5);
    Release m_release;
};

void expect_failure(const Result<platform::LargeBuffer>& got, const std::string& cause) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "не удалось скачать лаунчер: " + cause);
}

TEST_F(Download, StatedLengthEndsAtExactly100) {
    Mirror serving(m_folder.path());
    Progress progress;
    auto bytes = download({serving.base(), down_mirror(), down_mirror()}, progress);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(std::ranges::equal(*bytes, m_file));
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    EXPECT_EQ(progress.percents.back(), 100.0);
    EXPECT_GT(progress.percents.front(), 0.0);
}

TEST_F(Download, BufferIsReservedOnceAtTheStatedLength) {
    // Reading the code path aside, the capacity of the result shows that the buffer never
    // grew past the stated length: reserve(expected) once, no doubling.
    Mirror serving(m_folder.path());
    Progress progress;
    auto bytes = download({serving.base(), down_mirror(), down_mirror()}, progress);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->capacity(), m_file.size());
}

TEST_F(Download, WithoutStatedLengthTheManifestSizeIsTheDivisor) {
    Mirror chunked = faulty({"chunked"});
    struct Case {
        const char* name;
        std::uint64_t size;
        double last;
    };
    const double length = static_cast<double>(m_file.size());
    const std::uint64_t half = m_file.size() / 2; // a whole number of bytes, rounded down
    // clang-format off
    const Case cases[] = {
        // name          manifest size      last percent
        {"size 0",       0,                 length * 100.0},
        {"size exact",   m_file.size(),     100.0},
        {"size smaller", half,              length / static_cast<double>(half) * 100.0},
        {"size larger",  m_file.size() * 4, length / static_cast<double>(m_file.size() * 4) * 100.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Release release = m_release;
        release.size = c.size;
        Progress progress;
        auto bytes = download({chunked.base(), down_mirror(), down_mirror()}, progress, &release);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_TRUE(std::ranges::equal(*bytes, m_file));
        ASSERT_FALSE(progress.percents.empty());
        EXPECT_EQ(progress.percents.back(), c.last);
    }
}

TEST_F(Download, FirstPieceWithSizeZeroIsItsByteCountTimes100) {
    TempFolder folder;
    const std::vector<std::uint8_t> small = test::pattern_bytes(4096, 9);
    Release release = test::publish(folder.path(), small, m_key);
    release.size = 0;
    Mirror chunked = faulty({"chunked"}, &folder);
    Progress progress;
    auto bytes = download({chunked.base(), down_mirror(), down_mirror()}, progress, &release);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_EQ(progress.percents.size(), 1u);
    EXPECT_EQ(progress.percents[0], 409'600.0);
}

TEST_F(Download, EmptyBodySendsNoEventAndGoesToTheSignatureCheck) {
    TempFolder folder;
    const std::vector<std::uint8_t> empty;
    Release release = test::publish(folder.path(), empty, m_key);
    Mirror serving(folder.path());
    Progress progress;
    auto bytes = download({serving.base(), down_mirror(), down_mirror()}, progress, &release);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(bytes->empty());
    EXPECT_TRUE(progress.percents.empty());

    release.signature = m_release.signature; // made for other content
    auto refused = download({down_mirror(), down_mirror(), serving.base()}, progress, &release);
    expect_failure(refused, "release signature verification failed");
    EXPECT_TRUE(progress.percents.empty());
}

TEST_F(Download, StatedLengthAboveTheCapIsRefusedBeforeTheBody) {
    Mirror liar = faulty({"length:600000000"});
    Mirror serving(m_folder.path());
    Progress progress;
    expect_failure(download({liar.base(), liar.base(), liar.base()}, progress),
                   "файл слишком большой");
    EXPECT_TRUE(progress.percents.empty()); // not one body byte was taken
    auto bytes = download({liar.base(), serving.base(), down_mirror()}, progress);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(progress.percents.back(), 100.0);
}

TEST_F(Download, ManifestSizeAboveTheCapIsRefusedWithoutStatedLength) {
    Mirror chunked = faulty({"chunked"});
    Release release = m_release;
    release.size = k_size_cap + 1;
    Progress progress;
    expect_failure(download({chunked.base(), chunked.base(), chunked.base()}, progress, &release),
                   "файл слишком большой");
    EXPECT_TRUE(progress.percents.empty());
}

TEST_F(Download, CutOffBodyFallsBackThenReaches100) {
    Mirror cut = faulty({"cut:1000000"});
    Mirror serving(m_folder.path());
    Progress progress;
    auto bytes = download({cut.base(), serving.base(), down_mirror()}, progress);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(std::ranges::equal(*bytes, m_file));
    // The percent climbs on mirror 1, falls back when mirror 2 starts, and ends at 100.
    const auto fall = std::adjacent_find(progress.percents.begin(), progress.percents.end(),
                                         [](double a, double b) { return b < a; });
    ASSERT_NE(fall, progress.percents.end());
    EXPECT_LE(*fall, 1'000'000.0 / static_cast<double>(m_file.size()) * 100.0);
    EXPECT_TRUE(std::is_sorted(fall + 1, progress.percents.end()));
    EXPECT_EQ(progress.percents.back(), 100.0);

    expect_failure(download({down_mirror(), down_mirror(), cut.base()}, progress),
                   "error reading response body for url (" + launcher_of(cut.base()) + ")");
}

TEST_F(Download, WrongFileOnMirror1RightFileOnMirror2) {
    TempFolder other;
    const std::vector<std::uint8_t> other_build = test::pattern_bytes(m_file.size(), 77);
    test::publish(other.path(), other_build, SigningKey());
    Mirror wrong(other.path());
    Mirror serving(m_folder.path());
    Progress progress;
    auto bytes = download({wrong.base(), serving.base(), down_mirror()}, progress);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(std::ranges::equal(*bytes, m_file));
    expect_failure(download({wrong.base(), wrong.base(), wrong.base()}, progress),
                   "release signature verification failed");
}

TEST_F(Download, WrongManifestSignatureFailsOnEveryMirror) {
    Mirror serving(m_folder.path());
    Release release = m_release;
    release.signature = m_key.sign_release(test::bytes_of("another build"));
    Progress progress;
    expect_failure(download({serving.base(), serving.base(), serving.base()}, progress, &release),
                   "release signature verification failed");
    release.signature = "not base64";
    expect_failure(download({serving.base(), serving.base(), serving.base()}, progress, &release),
                   "invalid release signature encoding");
}

TEST_F(Download, FailureTextIsTheLastMirrors) {
    Mirror missing = faulty({"status:404"});
    Mirror broken = faulty({"status:500"});
    Progress progress;
    expect_failure(download({missing.base(), missing.base(), missing.base()}, progress),
                   "HTTP 404 Not Found");
    const std::string down = down_mirror();
    expect_failure(download({missing.base(), broken.base(), down}, progress),
                   "error sending request for url (" + launcher_of(down) + ")");
    expect_failure(download({down, missing.base(), broken.base()}, progress),
                   "HTTP 500 Internal Server Error");
    EXPECT_TRUE(progress.percents.empty());
}

TEST_F(Download, ReadTimeOutRestartsWithEveryPiece) {
    TempFolder folder;
    const std::vector<std::uint8_t> small = test::pattern_bytes(16, 4);
    const Release release = test::publish(folder.path(), small, m_key);
    // One byte every 150 ms against a 1 s read time-out: slow, but never silent for 1 s, so
    // the whole transfer of about 2.3 s succeeds.
    Mirror trickle = faulty({"trickle:150"}, &folder);
    Progress progress;
    auto bytes = download({trickle.base(), down_mirror(), down_mirror()}, progress, &release,
                          quick(std::chrono::milliseconds(1000)));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(progress.percents.size(), small.size());

    Mirror stalled = faulty({"stall:1000"});
    Mirror slow_head = faulty({"delay-head:5000"});
    const auto started = std::chrono::steady_clock::now();
    const auto shortened = quick(std::chrono::milliseconds(300));
    expect_failure(
        download({down_mirror(), down_mirror(), stalled.base()}, progress, nullptr, shortened),
        "error reading response body for url (" + launcher_of(stalled.base()) + ")");
    expect_failure(
        download({down_mirror(), down_mirror(), slow_head.base()}, progress, nullptr, shortened),
        "error sending request for url (" + launcher_of(slow_head.base()) + ")");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
}

TEST_F(Download, StartsAtMirror1Again) {
    // The download walks the list from its start whichever mirror gave the manifest.
    Mirror serving(m_folder.path());
    Mirror missing = faulty({"/dl/ZarnithRemake.exe=status:404"});
    Progress progress;
    auto client = build_http_client(quick());
    ASSERT_TRUE(client);
    const MirrorList mirrors{serving.base(), missing.base(), down_mirror()};
    auto release = fetch_release(*client, mirrors);
    ASSERT_TRUE(release);
    auto bytes = download_launcher(*client, mirrors, install::k_launcher_file_name, *release,
                                   m_key.public_key_b64(), progress.sink());
    ASSERT_TRUE(bytes) << bytes.error();
}

TEST_F(Download, OverHttps) {
    const auto pki = test::test_pki("own");
    Mirror secure(m_folder.path(), {"--cert", (pki / "server.pem").string(), "--key",
                                    (pki / "server.key").string()});
    ClientSettings settings = quick();
    settings.ca_file = (pki / "ca.pem").string();
    Progress progress;
    auto bytes = download({test::via_localhost(secure.base()), down_mirror(), down_mirror()},
                          progress, nullptr, settings);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(std::ranges::equal(*bytes, m_file));
    EXPECT_EQ(progress.percents.back(), 100.0);
}

// Linux only: it moves 1 GiB, about a minute through WinHTTP under Wine. The cap is
// download.cpp's on both; the WinHTTP side of it (a stated length over the cap, none stated)
// is held under Wine by the two cap tests above.
#ifndef _WIN32
// A sparse file of zeros serves the two sizes at the cap without using disk space.
TEST_F(Download, SizeCapBoundary) {
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "dl" / "ZarnithRemake.exe";
    std::filesystem::create_directories(file.parent_path());
    const std::string signature = m_key.sign_release(std::vector<std::uint8_t>(k_size_cap, 0));
    test::write_text(file, "");
    std::filesystem::resize_file(file, k_size_cap);
    const Release release{.version = "cap", .size = k_size_cap, .signature = signature};
    test::write_manifest(folder.path(), release_to_json(release).dump());

    Mirror stated(folder.path());
    {
        Progress progress;
        auto bytes = download({stated.base(), down_mirror(), down_mirror()}, progress, &release);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes->size(), k_size_cap);
        EXPECT_EQ(progress.percents.back(), 100.0);
    }

    // One byte more, without a stated length and with a manifest size within the cap: refused
    // when the piece that crosses the cap arrives, after earlier progress reports.
    std::filesystem::resize_file(file, k_size_cap + 1);
    Mirror chunked = faulty({"chunked"}, &folder);
    Progress progress;
    expect_failure(download({down_mirror(), down_mirror(), chunked.base()}, progress, &release),
                   "файл слишком большой");
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_LE(progress.percents.back(), 100.0);
    EXPECT_GT(progress.percents.back(), 99.0);
}
#endif

} // namespace
} // namespace zr::release

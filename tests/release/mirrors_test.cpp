#include "release/mirrors.h"
#include "release/texts.h"
#include "release_support.h"
#include "support/subprocess.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <thread>

namespace zr::release {
namespace {

namespace fs = std::filesystem;
using test::Mirror;
using test::SigningKey;
using test::TempFolder;

const std::string k_down_prefix = "http://127.0.0.1:";

std::string down_mirror() {
    return k_down_prefix + std::to_string(test::closed_port()) + "/dl";
}

std::string manifest_of(const std::string& base) {
    return base + "/zarnith-launcher.json";
}

// Time-outs well below the real ones but far above what loopback needs, even on a loaded
// machine; the time-out tests shorten them further.
ClientSettings quick(std::string ca_file = {}) {
    return ClientSettings{.connect_timeout = std::chrono::milliseconds(5000),
                          .read_timeout = std::chrono::milliseconds(5000),
                          .ca_file = std::move(ca_file)};
}

ClientSettings short_timeouts() {
    return ClientSettings{.connect_timeout = std::chrono::milliseconds(300),
                          .read_timeout = std::chrono::milliseconds(300),
                          .ca_file = {}};
}

class Mirrors : public testing::Test {
protected:
    void SetUp() override { m_release = test::publish(m_folder.path(), m_file, m_key, "2.5.0"); }

    Result<Release> fetch(const MirrorList& mirrors, const ClientSettings& settings = quick()) {
        auto client = build_http_client(settings);
        EXPECT_TRUE(client) << client.error();
        return fetch_release(*client, mirrors);
    }

    Mirror faulty(const std::vector<std::string>& faults) {
        std::vector<std::string> options;
        for (const std::string& fault : faults) {
            options.emplace_back("--fault");
            options.push_back(fault);
        }
        return Mirror(m_folder.path(), options);
    }

    // An HTTPS mirror with a certificate from the CA `pki`; its base() names 127.0.0.1, which
    // https_base() asks for as localhost.
    Mirror https(const std::string& pki) {
        const auto folder = test::test_pki(pki);
        return Mirror(m_folder.path(), {"--cert", (folder / "server.pem").string(), "--key",
                                        (folder / "server.key").string()});
    }
    static std::string https_base(const Mirror& mirror) {
        return test::via_localhost(mirror.base());
    }
    static std::string own_ca() { return (test::test_pki("own") / "ca.pem").string(); }

    TempFolder m_folder;
    SigningKey m_key;
    std::vector<std::uint8_t> m_file = test::pattern_bytes(4096, 3);
    Release m_release;
};

void expect_release(const Result<Release>& got, const Release& expected) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->version, expected.version);
    EXPECT_EQ(got->size, expected.size);
    EXPECT_EQ(got->signature, expected.signature);
}

void expect_failure(const Result<Release>& got, const std::string& text) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
}

TEST_F(Mirrors, FirstMirrorDownSecondServes) {
    Mirror refusing = faulty({"refuse"});
    Mirror serving(m_folder.path());
    expect_release(fetch({down_mirror(), serving.base(), down_mirror()}), m_release);
    expect_release(fetch({refusing.base(), serving.base(), down_mirror()}), m_release);
}

TEST_F(Mirrors, LaterMirrorsNotContactedAfterSuccess) {
    Mirror serving(m_folder.path());
    TempFolder other;
    SigningKey other_key;
    const Release other_release = test::publish(other.path(), m_file, other_key, "9.9.9");
    Mirror second(other.path());
    expect_release(fetch({serving.base(), second.base(), second.base()}), m_release);
}

TEST_F(Mirrors, AllThree404) {
    Mirror a = faulty({"status:404"}), b = faulty({"status:404"}), c = faulty({"status:404"});
    expect_failure(fetch({a.base(), b.base(), c.base()}),
                   "не удалось получить данные о версии: HTTP 404 Not Found");
}

TEST_F(Mirrors, OnlyTheLastFailureSurvives) {
    Mirror status500 = faulty({"status:500"});
    Mirror html = faulty({"html"});
    expect_failure(fetch({down_mirror(), status500.base(), html.base()}),
                   "не удалось получить данные о версии: error decoding response body");
    Mirror status503 = faulty({"status:503"});
    expect_failure(fetch({html.base(), status500.base(), status503.base()}),
                   "не удалось получить данные о версии: HTTP 503 Service Unavailable");
    const std::string down = down_mirror();
    expect_failure(fetch({html.base(), status500.base(), down}),
                   "не удалось получить данные о версии: error sending request for url (" +
                       manifest_of(down) + ")");
}

TEST_F(Mirrors, UnreadableManifestMovesOnToTheNextMirror) {
    const char* bodies[] = {
        R"({"version":"1","size":"4096","signature":"s"})",
        R"({"version":"1","size":-4096,"signature":"s"})",
        R"({"version":"1","size":4096.5,"signature":"s"})",
        R"({"version":"1","size":4096})",
        R"(["1",4096])",
        // A broken escape in an ignored key, with what follows it shaped like a value.
        R"({"version":"1","size":4096,"signature":"AAAA","x":"\a1})",
        R"({"version":"1","size":4096,"signature":"AAAA","x":"\uD800\u7})",
        R"({"version":"1","size":4096,"signature":"AAAA","x":["\ufalse]})",
    };
    Mirror good(m_folder.path());
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        TempFolder bad;
        test::write_manifest(bad.path(), body);
        Mirror broken(bad.path());
        expect_release(fetch({broken.base(), good.base(), down_mirror()}), m_release);
        expect_failure(fetch({broken.base(), broken.base(), broken.base()}),
                       "не удалось получить данные о версии: error decoding response body");
    }
}

TEST_F(Mirrors, ArrayManifestAndExtraKeysAccepted) {
    TempFolder folder;
    test::write_manifest(folder.path(), R"(["3.0", 7, "c2ln"])");
    Mirror array(folder.path());
    expect_release(fetch({array.base(), down_mirror(), down_mirror()}), Release{"3.0", 7, "c2ln"});
    test::write_manifest(folder.path(),
                         R"({"signature":"c2ln","notes":"Новое","size":7,"version":"3.0"})");
    expect_release(fetch({array.base(), down_mirror(), down_mirror()}), Release{"3.0", 7, "c2ln"});
}

TEST_F(Mirrors, NoContentIsASuccessStatusThatFailsToDecode) {
    Mirror empty = faulty({"status:204"});
    expect_failure(fetch({empty.base(), empty.base(), empty.base()}),
                   "не удалось получить данные о версии: error decoding response body");
}

TEST_F(Mirrors, Redirects) {
    Mirror serving(m_folder.path());
    Mirror chain3 = faulty({"redirect:3"});
    Mirror chain10 = faulty({"redirect:10"});
    Mirror chain11 = faulty({"redirect:11"});
    Mirror loop = faulty({"redirect-loop"});
    Mirror elsewhere = faulty({"redirect-to:" + manifest_of(serving.base())});
    Mirror to_ftp = faulty({"redirect-to:ftp://127.0.0.1/zarnith-launcher.json"});
    Mirror to_file = faulty({"redirect-to:file:///etc/passwd"});
    const std::string down = down_mirror();
    Mirror to_down = faulty({"redirect-to:" + manifest_of(down)});

    expect_release(fetch({chain3.base(), down, down}), m_release);
    expect_release(fetch({chain10.base(), down, down}), m_release);
    expect_release(fetch({elsewhere.base(), down, down}), m_release);
    struct Case {
        const Mirror* mirror;
        std::string cause;
    };
    const Case failures[] = {
        {&chain11, "error following redirect for url (" + manifest_of(chain11.base()) + ")"},
        {&loop, "error following redirect for url (" + manifest_of(loop.base()) + ")"},
        {&to_ftp, "error following redirect for url (" + manifest_of(to_ftp.base()) + ")"},
        {&to_file, "error following redirect for url (" + manifest_of(to_file.base()) + ")"},
        {&to_down, "error sending request for url (" + manifest_of(to_down.base()) + ")"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.cause);
        expect_failure(fetch({down, down, c.mirror->base()}),
                       "не удалось получить данные о версии: " + c.cause);
        expect_release(fetch({c.mirror->base(), serving.base(), down}), m_release);
    }
}

// Each trust case that must fail is a test of its own, so that it runs in a process of its
// own: some systems reuse a TLS connection verified once for the next client of the process.
TEST_F(Mirrors, TlsWithTheCaFile) {
    Mirror trusted = https("own");
    Mirror untrusted = https("other");
    ASSERT_TRUE(trusted.base().starts_with("https://"));
    const std::string down = down_mirror();
    expect_release(fetch({https_base(trusted), down, down}, quick(own_ca())), m_release);
    expect_release(fetch({https_base(untrusted), https_base(trusted), down}, quick(own_ca())),
                   m_release);
}

TEST_F(Mirrors, TlsCertificateFromAnotherCaIsNoResponse) {
    Mirror untrusted = https("other");
    const std::string down = down_mirror();
    expect_failure(fetch({down, down, https_base(untrusted)}, quick(own_ca())),
                   "не удалось получить данные о версии: error sending request for url (" +
                       manifest_of(https_base(untrusted)) + ")");
}

TEST_F(Mirrors, TlsWithoutTheCaFileOnlyTheSystemStoreCounts) {
    // The system store knows neither test CA.
    Mirror trusted = https("own");
    const std::string down = down_mirror();
    expect_failure(fetch({down, down, https_base(trusted)}, quick()),
                   "не удалось получить данные о версии: error sending request for url (" +
                       manifest_of(https_base(trusted)) + ")");
}

TEST_F(Mirrors, HeadOddities) {
    const std::string down = down_mirror();
    Mirror padded = faulty({"big-headers:2000"});
    Mirror huge = faulty({"big-headers:300000"});
    Mirror encoded = faulty({"encoding"});
    Mirror chunked = faulty({"chunked"});
    expect_release(fetch({padded.base(), down, down}), m_release);
    expect_release(fetch({chunked.base(), down, down}), m_release);
    // Nothing asked for compression, so a stray Content-Encoding changes nothing: the body
    // is read as it stands.
    expect_release(fetch({encoded.base(), down, down}), m_release);
    // A header line beyond what the client accepts is no usable response.
    if (test::k_header_line_capped)
        expect_failure(fetch({down, down, huge.base()}),
                       "не удалось получить данные о версии: error sending request for url (" +
                           manifest_of(huge.base()) + ")");
}

TEST_F(Mirrors, TimeOutsComeFromTheSettings) {
    Mirror slow_head = faulty({"delay-head:3000"});
    Mirror stalled = faulty({"stall:20"});
    const std::string down = down_mirror();
    const auto started = std::chrono::steady_clock::now();
    expect_failure(fetch({down, down, slow_head.base()}, short_timeouts()),
                   "не удалось получить данные о версии: error sending request for url (" +
                       manifest_of(slow_head.base()) + ")");
    expect_failure(fetch({down, down, stalled.base()}, short_timeouts()),
                   "не удалось получить данные о версии: error decoding response body");
    // Each wait ended after the configured 300 ms, not after the server's 3 s or never.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

TEST_F(Mirrors, ConnectTimeOut) {
    // A listener whose accept queue is full drops further connection attempts, so a connect
    // to it never completes: the connect time-out has to end it.
    const auto listener = test::LoopbackSocket::bound(0);
    std::vector<test::LoopbackSocket> fillers;
    fillers.reserve(4);
    for (int i = 0; i < 4; ++i)
        fillers.push_back(test::LoopbackSocket::connecting(listener.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.port()) + "/dl";
    ClientSettings settings = short_timeouts();
    settings.read_timeout = std::chrono::milliseconds(60'000);
    const auto started = std::chrono::steady_clock::now();
    expect_failure(fetch({base, base, base}, settings),
                   "не удалось получить данные о версии: error sending request for url (" +
                       manifest_of(base) + ")");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(3 * 290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(10'000));
}

// A one-shot server that records the request head and answers with a manifest, to see
// exactly what the client sends.
TEST_F(Mirrors, RequestCarriesNoHeadersOfOurOwn) {
    const auto listener = test::LoopbackSocket::bound(4);
    const std::string manifest = release_to_json(m_release).dump();
    std::string head;
    std::thread server([&] {
        const auto client = listener.accept();
        head = client.receive_head();
        client.send_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(manifest.size()) +
                        "\r\n\r\n" + manifest);
    });
    const std::string port = std::to_string(listener.port());
    expect_release(fetch({"http://127.0.0.1:" + port + "/dl", down_mirror(), down_mirror()}),
                   m_release);
    server.join();
#ifdef _WIN32
    // WinHTTP puts the headers in its own order and always names the connection itself.
    EXPECT_EQ(head, "GET /dl/zarnith-launcher.json HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1:" +
                        port + "\r\nConnection: Keep-Alive\r\n\r\n");
#else
    EXPECT_EQ(head, "GET /dl/zarnith-launcher.json HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                        "\r\nAccept: */*\r\n\r\n");
#endif
}

TEST_F(Mirrors, FetchReleaseWithSettingsMakesItsOwnClient) {
    Mirror serving(m_folder.path());
    expect_release(fetch_release(quick(), {down_mirror(), serving.base(), down_mirror()}),
                   m_release);
    expect_failure(
        fetch_release(quick(), {down_mirror(), down_mirror(), faulty({"status:599"}).base()}),
        "не удалось получить данные о версии: HTTP 599 <unknown status code>");
}

TEST(StatusText, ReasonPhrases) {
    const std::pair<long, const char*> cases[] = {
        {200, "HTTP 200 OK"},
        {204, "HTTP 204 No Content"},
        {302, "HTTP 302 Found"},
        {403, "HTTP 403 Forbidden"},
        {404, "HTTP 404 Not Found"},
        {429, "HTTP 429 Too Many Requests"},
        {500, "HTTP 500 Internal Server Error"},
        {502, "HTTP 502 Bad Gateway"},
        {503, "HTTP 503 Service Unavailable"},
        {511, "HTTP 511 Network Authentication Required"},
        {299, "HTTP 299 <unknown status code>"},
        {499, "HTTP 499 <unknown status code>"},
        {599, "HTTP 599 <unknown status code>"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(status_text(code), text);
}

// The ends of the phrase table and the gaps between its rows, where a lookup by halving would
// go wrong first.
TEST(StatusText, TableEndsAndGaps) {
    const std::pair<long, const char*> cases[] = {
        {-1, "HTTP -1 <unknown status code>"},
        {0, "HTTP 0 <unknown status code>"},
        {99, "HTTP 99 <unknown status code>"},
        {100, "HTTP 100 Continue"},
        {103, "HTTP 103 Early Hints"},
        {104, "HTTP 104 <unknown status code>"},
        {226, "HTTP 226 IM Used"},
        {306, "HTTP 306 <unknown status code>"},
        {307, "HTTP 307 Temporary Redirect"},
        {418, "HTTP 418 <unknown status code>"},
        {451, "HTTP 451 Unavailable For Legal Reasons"},
        {509, "HTTP 509 <unknown status code>"},
        {511, "HTTP 511 Network Authentication Required"},
        {512, "HTTP 512 <unknown status code>"},
        {999, "HTTP 999 <unknown status code>"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(status_text(code), text);
}

} // namespace
} // namespace zr::release

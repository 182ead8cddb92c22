// The HTTP client against zr-mirror on 127.0.0.1: when a head decides, how long a head may
// take, how much of it is kept, which transfer codings are taken, and what its sockets leave
// to a started program.

#include "release/http_client.h"
#include "release/mirrors.h"
#include "release_support.h"
#include "support/subprocess.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace zr::release {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Mirror;
using test::TempFolder;
using Clock = std::chrono::steady_clock;

ClientSettings with_read_timeout(std::chrono::milliseconds read_timeout) {
    return ClientSettings{.connect_timeout = 5000ms, .read_timeout = read_timeout, .ca_file = {}};
}

// What one GET gave: the body, or the failure text, and how long it took.
struct Fetched {
    HttpResult<void> result;
    std::string body;
    Clock::duration took{};
};

Fetched fetch(const std::string& url, const ClientSettings& settings) {
    auto client = build_http_client(settings);
    EXPECT_TRUE(client) << client.error();
    Fetched fetched;
    const auto started = Clock::now();
    fetched.result = client->get(
        url, [](const ResponseHead&) -> Result<void> { return {}; },
        [&](std::span<const std::uint8_t> piece) -> Result<void> {
            fetched.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
        });
    fetched.took = Clock::now() - started;
    return fetched;
}

class HttpClientTest : public testing::Test {
protected:
    void SetUp() override { test::write_text(m_folder.path() / "dl" / "file", m_content); }

    Mirror with_fault(const std::string& fault) {
        return Mirror(m_folder.path(), {"--fault", "/dl/file=" + fault});
    }
    static std::string file_of(const Mirror& mirror) { return file_address(mirror.base(), "file"); }

    TempFolder m_folder;
    const std::string m_content = "the served file\n";
};

// Each failure text below is what the client answers at once, although every mirror here
// promises a body (or a head) that never comes: the read time-out is far longer than the
// time allowed.
TEST_F(HttpClientTest, TheFinalHeadDecidesWithoutWaitingForABody) {
    using Kind = HttpFailure::Kind;
    struct Case {
        const char* fault;
        const char* failure; // nullptr: the file is received
        Kind kind{};
    };
    // clang-format off
    const Case cases[] = {
        // fault                   failure                                       kind
        {"status-stall:500",       "HTTP 500 Internal Server Error", Kind::Status},
        {"status-stall:404",       "HTTP 404 Not Found", Kind::Status},
        {"status-stall:599",       "HTTP 599 <unknown status code>", Kind::Status},
        {"status-stall:302",       "HTTP 302 Found", Kind::Status},           // a redirect without a target
        {"status-stall:101",       "HTTP 101 Switching Protocols", Kind::Status}, // nothing asked to switch
        {"redirect-stall:1",       nullptr},
        {"redirect-stall:10",      nullptr},
        {"redirect-stall:11",      "error following redirect for url (ADDR)",   Kind::Redirect},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Mirror mirror = with_fault(c.fault);
        const Fetched fetched = fetch(file_of(mirror), with_read_timeout(20'000ms));
        if (c.failure == nullptr) {
            ASSERT_TRUE(fetched.result) << fetched.result.error().text;
            EXPECT_EQ(fetched.body, m_content);
        } else {
            ASSERT_FALSE(fetched.result);
            std::string failure = c.failure;
            if (const auto at = failure.find("ADDR"); at != std::string::npos)
                failure.replace(at, 4, file_of(mirror));
            EXPECT_EQ(fetched.result.error().text, failure);
            EXPECT_EQ(fetched.result.error().kind, c.kind);
            EXPECT_TRUE(fetched.body.empty());
        }
        EXPECT_LT(fetched.took, 5000ms);
    }
}

// A callback's failure ends the request with its own text, and an exception thrown from a
// callback ends it as the library failing at that step would, with either library.
TEST_F(HttpClientTest, TheCallbacksEndARequestWithTheirOwnText) {
    using Kind = HttpFailure::Kind;
    enum class Refusal { HeadFails, PieceFails, HeadThrows, PieceThrows };
    struct Case {
        Refusal refusal;
        const char* failure;
        Kind kind;
    };
    // clang-format off
    const Case cases[] = {
        // refusal                 failure                                      kind
        {Refusal::HeadFails,      "no room",                                   Kind::Refused},
        {Refusal::PieceFails,     "no room",                                   Kind::Refused},
        {Refusal::HeadThrows,     "error sending request for url (ADDR)",      Kind::NoResponse},
        {Refusal::PieceThrows,    "error reading response body for url (ADDR)", Kind::Body},
    };
    // clang-format on
    Mirror mirror{m_folder.path()};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.refusal));
        auto client = build_http_client(with_read_timeout(20'000ms));
        ASSERT_TRUE(client) << client.error();
        int pieces = 0;
        auto got = client->get(
            file_of(mirror),
            [&](const ResponseHead&) -> Result<void> {
                if (c.refusal == Refusal::HeadThrows)
                    throw std::runtime_error("head");
                if (c.refusal == Refusal::HeadFails)
                    return fail("no room");
                return {};
            },
            [&](std::span<const std::uint8_t>) -> Result<void> {
                ++pieces;
                if (c.refusal == Refusal::PieceThrows)
                    throw std::runtime_error("piece");
                if (c.refusal == Refusal::PieceFails)
                    return fail("no room");
                return {};
            });
        ASSERT_FALSE(got);
        std::string failure = c.failure;
        if (const auto at = failure.find("ADDR"); at != std::string::npos)
            failure.replace(at, 4, file_of(mirror));
        EXPECT_EQ(got.error().text, failure);
        EXPECT_EQ(got.error().kind, c.kind);
        const bool body_asked =
            c.refusal == Refusal::PieceFails || c.refusal == Refusal::PieceThrows;
        EXPECT_EQ(pieces, body_asked ? 1 : 0);
    }
}

// From the request to the end of the final head at most the read time-out passes, however
// the head is spread: over header lines, interim heads or redirects, each of which alone
// comes well within it.
TEST_F(HttpClientTest, TheHeadAsAWholeHasTheReadTimeOut) {
    struct Case {
        const char* fault;
        bool at_deadline; // false: no final head can come, and the request ends at once
    };
    // clang-format off
    const Case cases[] = {
        // fault              at deadline
        {"head-trickle:100",   true},  // a header line every 100 ms, the head never ending
#ifdef _WIN32
        // WinHTTP (Wine's) hands on the first interim head as the response's and cannot read
        // past it.
        {"interim:100",        false},
#else
        {"interim:100",        true},  // an interim head every 100 ms, no final head
#endif
        {"slow-redirects:250", true},  // each redirect's head after 250 ms, without end
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Mirror mirror = with_fault(c.fault);
        const Fetched fetched = fetch(file_of(mirror), with_read_timeout(700ms));
        ASSERT_FALSE(fetched.result);
        EXPECT_EQ(fetched.result.error().text,
                  "error sending request for url (" + file_of(mirror) + ")");
        EXPECT_EQ(fetched.result.error().kind, HttpFailure::Kind::NoResponse);
        if (c.at_deadline) {
            EXPECT_GE(fetched.took, 690ms);
        }
        EXPECT_LT(fetched.took, 5000ms);
    }
    // A head within the time-out is taken, redirects included.
    Mirror slow_head = with_fault("delay-head:300");
    EXPECT_TRUE(fetch(file_of(slow_head), with_read_timeout(2000ms)).result);
    Mirror chain = with_fault("redirect:3");
    EXPECT_TRUE(fetch(file_of(chain), with_read_timeout(2000ms)).result);
}

// Once the head has come, each piece of the body has the read time-out of its own: a body that
// stops fails after it, one whose every byte comes well within it succeeds however long the
// whole takes. What comes between pieces without being body (a chunk's size line, its
// extension trickling in) restarts nothing: the trickled line below would take about 3 s,
// every byte of it well within the time-out, and give the whole file if it were waited for.
TEST_F(HttpClientTest, EachPieceOfTheBodyHasTheReadTimeOut) {
    struct Case {
        const char* fault;
        bool received;
    };
    // clang-format off
    const Case cases[] = {
        // fault                received
        {"stall:4",             false},  // four bytes, then nothing
        {"chunk-trickle:100",   false},  // a size line with 30 bytes of extension, one per 100 ms
        {"trickle:100",         true},   // 16 bytes, one per 100 ms: about 1.6 s in all
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Mirror mirror = with_fault(c.fault);
        const Fetched fetched = fetch(file_of(mirror), with_read_timeout(700ms));
        if (c.received) {
            ASSERT_TRUE(fetched.result) << fetched.result.error().text;
            EXPECT_EQ(fetched.body, m_content);
            EXPECT_GE(fetched.took, 1400ms);
        } else {
            ASSERT_FALSE(fetched.result);
            EXPECT_EQ(fetched.result.error().text,
                      "error reading response body for url (" + file_of(mirror) + ")");
            EXPECT_EQ(fetched.result.error().kind, HttpFailure::Kind::Body);
            EXPECT_NE(fetched.body, m_content);
            EXPECT_GE(fetched.took, 690ms);
            EXPECT_LT(fetched.took, 2500ms);
        }
    }
}

// The bytes of `text` as hexadecimal, the form zr-mirror's locations fault takes.
std::string hex(std::string_view text) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        out.push_back(k_digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(k_digits[static_cast<unsigned char>(c) & 0xf]);
    }
    return out;
}

// Every redirect is answered the same by both clients. A mirror redirects with the Location
// fields of a case, as raw bytes, to a second mirror that answers with the request it got; the
// request line there shows the address that was followed, and its head whether credentials
// came along. A refusal is the redirect failure, with the echo never asked; a NUL in a field
// makes the whole head unusable (RFC 9110 section 5.5), so that is no response at all.
TEST_F(HttpClientTest, EveryRedirectIsAnsweredAlike) {
    using namespace std::string_literals;
    enum class Answer { Followed, Refused, NoResponse };
    struct Case {
        const char* name;
        std::vector<std::string> locations; // ECHO: the echoing mirror, HOST: its host and port
        Answer answer;
        const char* request_line = nullptr; // at the echo, when followed
    };
    // clang-format off
    const Case cases[] = {
        // name                    Location fields                        answer               request line at the echo
        {"one Location",           {"ECHO/dl/a"},                         Answer::Followed,    "GET /dl/a HTTP/1.1"},
        {"a comma in one",         {"ECHO/dl/a,b"},                       Answer::Followed,    "GET /dl/a,b HTTP/1.1"},
        {"the same one twice",     {"ECHO/dl/a", "ECHO/dl/a"},            Answer::Refused},
        {"two Locations",          {"ECHO/dl/a", "ECHO/dl/b"},            Answer::Refused},
        {"UTF-8",                  {"ECHO/dl/\xC3\xA9t\xC3\xA9"},         Answer::Followed,    "GET /dl/%C3%A9t%C3%A9 HTTP/1.1"},
        {"a space",                {"ECHO/dl/a b"},                       Answer::Followed,    "GET /dl/a%20b HTTP/1.1"},
        {"a NUL",                  {"ECHO/dl/a\0/../b"s},                 Answer::NoResponse},
        {"a NUL at the end",       {"ECHO/dl/a\0"s},                      Answer::NoResponse},
        {"user and password",      {"http://user:secret@HOST/dl/a"},      Answer::Refused},
        {"user alone",             {"http://user@HOST/dl/a"},             Answer::Refused},
        {"user, no scheme",        {"//user:secret@HOST/dl/a"},           Answer::Refused},
        {"an @ in the path",       {"ECHO/dl/a@b"},                       Answer::Followed,    "GET /dl/a@b HTTP/1.1"},
    };
    // clang-format on
    Mirror echo(m_folder.path(), {"--fault", "echo"});
    const std::string echo_host = "127.0.0.1:" + std::to_string(echo.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fault = "locations:";
        for (std::string location : c.locations) {
            for (const auto& [mark, value] :
                 {std::pair{"ECHO", "http://" + echo_host}, std::pair{"HOST", echo_host}})
                if (const auto at = location.find(mark); at != std::string::npos)
                    location.replace(at, std::string_view(mark).size(), value);
            if (fault.back() != ':')
                fault.push_back(',');
            fault += hex(location);
        }
        Mirror redirecting = with_fault(fault);
        const std::string address = file_of(redirecting);
        const Fetched fetched = fetch(address, with_read_timeout(20'000ms));
        switch (c.answer) {
        case Answer::Refused:
            ASSERT_FALSE(fetched.result) << fetched.body;
            EXPECT_EQ(fetched.result.error().text,
                      "error following redirect for url (" + address + ")");
            EXPECT_TRUE(fetched.body.empty());
            break;
        case Answer::NoResponse:
            ASSERT_FALSE(fetched.result) << fetched.body;
            EXPECT_EQ(fetched.result.error().text,
                      "error sending request for url (" + address + ")");
            EXPECT_TRUE(fetched.body.empty());
            break;
        case Answer::Followed: {
            ASSERT_TRUE(fetched.result) << fetched.result.error().text;
            EXPECT_EQ(fetched.body.substr(0, fetched.body.find("\r\n")), c.request_line);
            std::string lowered = fetched.body;
            std::ranges::transform(lowered, lowered.begin(), [](unsigned char ch) {
                return static_cast<char>(std::tolower(ch));
            });
            EXPECT_EQ(lowered.find("authorization:"), std::string::npos) << fetched.body;
            break;
        }
        }
    }
}

// Heads and trailers beyond the cap end the request as soon as they cross it, long before
// the read time-out; trailers that trickle end it after the read time-out from the last
// piece of the body.
TEST_F(HttpClientTest, HeadsAndTrailersAreCapped) {
    struct Case {
        const char* fault;
        std::chrono::milliseconds read_timeout;
        const char* failure; // nullptr: the file is received
    };
    // clang-format off
    const Case cases[] = {
        // fault              read t/o  failure
        {"header-lines:200",  20'000ms, nullptr},                                    // ~200 KB
        {"header-lines:300",  20'000ms, "error sending request for url (ADDR)"},     // ~300 KB
        {"interim:0",         20'000ms, "error sending request for url (ADDR)"},
#ifdef _WIN32
        // WinHTTP ends the body at its last chunk and never reads the trailers: nothing of them
        // is kept or waited for, and the body is whole.
        {"trailers:0",        20'000ms, nullptr},
        {"trailers:100",      700ms,    nullptr},
#else
        {"trailers:0",        20'000ms, "error reading response body for url (ADDR)"},
        {"trailers:100",      700ms,    "error reading response body for url (ADDR)"},
#endif
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Mirror mirror = with_fault(c.fault);
        const Fetched fetched = fetch(file_of(mirror), with_read_timeout(c.read_timeout));
        if (c.failure == nullptr) {
            ASSERT_TRUE(fetched.result) << fetched.result.error().text;
            EXPECT_EQ(fetched.body, m_content);
        } else {
            ASSERT_FALSE(fetched.result);
            std::string failure = c.failure;
            failure.replace(failure.find("ADDR"), 4, file_of(mirror));
            EXPECT_EQ(fetched.result.error().text, failure);
        }
        EXPECT_LT(fetched.took, 5000ms);
    }
}

// Only chunked is taken, once; any other transfer coding is refused at the head instead of
// being decoded (gzip is sent really compressed, so decoding it would have given the file).
TEST_F(HttpClientTest, NoTransferCodingButChunked) {
    struct Case {
        const char* fault;
        bool taken;
    };
    // clang-format off
    const Case cases[] = {
        // fault                                      taken
        {"chunked",                                   true},
        {"transfer-coding:chunked",                   true},
        {"transfer-coding:CHUNKED",                   true},
        {"gzip-chunked",                              false},
        {"transfer-coding:deflate, chunked",          false},
        {"transfer-coding:x-unknown, chunked",        false},
        {"transfer-coding:chunked, chunked",          false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Mirror mirror = with_fault(c.fault);
        const Fetched fetched = fetch(file_of(mirror), with_read_timeout(20'000ms));
        if (c.taken) {
            ASSERT_TRUE(fetched.result) << fetched.result.error().text;
            EXPECT_EQ(fetched.body, m_content);
        } else {
            ASSERT_FALSE(fetched.result);
            EXPECT_EQ(fetched.result.error().text,
                      "unsupported transfer coding in the response for url (" + file_of(mirror) +
                          ")");
            EXPECT_EQ(fetched.result.error().kind, HttpFailure::Kind::Coding);
            EXPECT_TRUE(fetched.body.empty());
        }
    }
}

#ifndef _WIN32
// Behind a proxy that wants a password, a plain request and a tunnel for https are refused with
// the same status, and the player reads the same text for both: the proxy's refusal of the
// tunnel is no failure to reach the mirror. No mirror is needed, since nothing gets past the
// proxy.
//
// Not under Wine: its WinHttpOpen takes WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY for no proxy at
// all, whatever the environment, the WinHTTP settings, the user's proxy or a PAC address say;
// and through a proxy it has been given otherwise, it reads the answer to CONNECT without
// looking at its status and fails the TLS handshake that follows (12157).
TEST_F(HttpClientTest, AProxyThatWantsAPasswordIsNamedAlikeForHttpAndHttps) {
    const test::PasswordProxy proxy;
    const std::string port = std::to_string(test::closed_port());
    const struct {
        std::string address;
        std::string request_line; // what the proxy is asked
    } cases[] = {
        {"http://127.0.0.1:" + port + "/dl/file",
         "GET http://127.0.0.1:" + port + "/dl/file HTTP/1.1"},
        {"https://localhost:" + port + "/dl/file", "CONNECT localhost:" + port + " HTTP/1.1"},
    };
    for (const auto& [address, request_line] : cases) {
        SCOPED_TRACE(address);
        const Fetched fetched = fetch(address, with_read_timeout(20'000ms));
        ASSERT_FALSE(fetched.result);
        EXPECT_EQ(fetched.result.error().kind, HttpFailure::Kind::Status);
        EXPECT_EQ(fetched.result.error().text, "HTTP 407 Proxy Authentication Required");
        const std::vector<std::string> lines = proxy.request_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), request_line);
    }
}
#endif

// An HTTPS mirror with a certificate for 127.0.0.1 and localhost from the tests' own CA, asked
// for through `localhost` (the name both clients can check). Each trust case is a test of its
// own, so that each runs in a process of its own: a TLS connection verified once may be reused
// by the next client of the same process on some systems.
class HttpsTrust : public HttpClientTest {
protected:
    Mirror secure() {
        const fs::path own = test::test_pki("own");
        return Mirror(m_folder.path(), {"--cert", (own / "server.pem").string(), "--key",
                                        (own / "server.key").string()});
    }
    // A mirror whose certificate comes from the intermediate CA under `which`'s CA, and which
    // sends that intermediate with it.
    Mirror secure_through_intermediate(const char* which) {
        const fs::path pki = test::test_pki(which);
        return Mirror(m_folder.path(), {"--cert", (pki / "chained.pem").string(), "--key",
                                        (pki / "chained.key").string()});
    }
    static std::string via_localhost(const Mirror& mirror) {
        return test::via_localhost(file_of(mirror));
    }
    // A CA file of `which`'s test CA: by default its root.
    static ClientSettings pinned(const char* which, const char* file = "ca.pem") {
        ClientSettings settings = with_read_timeout(20'000ms);
        settings.ca_file = (test::test_pki(which) / file).string();
        return settings;
    }
};

TEST_F(HttpsTrust, TheBuildsCaFileIsTrusted) {
    Mirror mirror = secure();
    const Fetched fetched = fetch(via_localhost(mirror), pinned("own"));
    ASSERT_TRUE(fetched.result) << fetched.result.error().text;
    EXPECT_EQ(fetched.body, m_content);
}

TEST_F(HttpsTrust, AnotherCaIsRefused) {
    Mirror mirror = secure();
    const std::string address = via_localhost(mirror);
    const Fetched fetched = fetch(address, pinned("other"));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text, "error sending request for url (" + address + ")");
    EXPECT_TRUE(fetched.body.empty());
}

// The CA file holds the root only; the server sends the intermediate that links its certificate
// to it, as servers do.
TEST_F(HttpsTrust, AnIntermediateTheServerSendsLinksToTheCaFile) {
    Mirror mirror = secure_through_intermediate("own");
    const Fetched fetched = fetch(via_localhost(mirror), pinned("own"));
    ASSERT_TRUE(fetched.result) << fetched.result.error().text;
    EXPECT_EQ(fetched.body, m_content);
}

// The other CA's intermediate bears the same names as ours (its issuer is named like the root
// in the CA file), but no signature links it to that root.
TEST_F(HttpsTrust, AnIntermediateUnderAnotherCaIsRefused) {
    Mirror mirror = secure_through_intermediate("other");
    const std::string address = via_localhost(mirror);
    const Fetched fetched = fetch(address, pinned("own"));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text, "error sending request for url (" + address + ")");
    EXPECT_TRUE(fetched.body.empty());
}

// The CA file's certificates are roots: an intermediate CA in it is no anchor of its own, even
// with the server sending the chain up to it. The chain must end at a self-signed root from the
// file, on both systems.
TEST_F(HttpsTrust, AnIntermediateAloneInTheCaFileIsNoRoot) {
    Mirror mirror = secure_through_intermediate("own");
    const std::string address = via_localhost(mirror);
    const Fetched fetched = fetch(address, pinned("own", "intermediate.pem"));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().kind, HttpFailure::Kind::NoResponse);
    EXPECT_EQ(fetched.result.error().text, "error sending request for url (" + address + ")");
    EXPECT_TRUE(fetched.body.empty());
}

// A head that comes over the TLS session is the server's, whatever its status: a redirect is
// followed and an error status fails as itself. Neither is taken for a proxy's refusal of a
// tunnel (see AProxyThatWantsAPassword...), which would fail with "HTTP 302 Found".
TEST_F(HttpsTrust, AServersHeadsOverTlsAreItsOwn) {
    const fs::path own = test::test_pki("own");
    test::write_text(m_folder.path() / "dl" / "missing", "");
    Mirror mirror(m_folder.path(),
                  {"--cert", (own / "server.pem").string(), "--key", (own / "server.key").string(),
                   "--fault", "/dl/file=redirect:1", "--fault", "/dl/missing=status:404"});
    const Fetched redirected = fetch(via_localhost(mirror), pinned("own"));
    ASSERT_TRUE(redirected.result) << redirected.result.error().text;
    EXPECT_EQ(redirected.body, m_content);
    const Fetched missing =
        fetch(file_address(test::via_localhost(mirror.base()), "missing"), pinned("own"));
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error().kind, HttpFailure::Kind::Status);
    EXPECT_EQ(missing.result.error().text, "HTTP 404 Not Found");
}

TEST_F(HttpsTrust, WithoutTheCaFileTheSystemStoreDecides) {
    Mirror mirror = secure();
    const std::string address = via_localhost(mirror);
    const Fetched fetched = fetch(address, with_read_timeout(20'000ms));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text, "error sending request for url (" + address + ")");
}

#ifdef _WIN32
// A listener whose accept queue is full drops further connection attempts, so a connect to it
// never completes and the connect time-out has to end it (the Linux client's is held to it by
// the mirrors' tests).
TEST_F(HttpClientTest, TheConnectTimeOutEndsAConnectionThatNeverOpens) {
    const auto listener = test::LoopbackSocket::bound(0);
    std::vector<test::LoopbackSocket> fillers;
    fillers.reserve(4);
    for (int i = 0; i < 4; ++i)
        fillers.push_back(test::LoopbackSocket::connecting(listener.port()));
    std::this_thread::sleep_for(100ms);

    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/dl/file";
    ClientSettings settings = with_read_timeout(60'000ms);
    settings.connect_timeout = 300ms;
    const Fetched fetched = fetch(url, settings);
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error().text, "error sending request for url (" + url + ")");
    EXPECT_GE(fetched.took, 290ms);
    EXPECT_LT(fetched.took, 5000ms);
}
#else
// WinHTTP's sockets are the system's own; a started program inherits only the handles
// named for it there (see process_win32.cpp).

// The descriptors connected to `port` on 127.0.0.1, with whether each is closed on exec.
std::vector<bool> connections_to(int port) {
    std::vector<bool> closed_on_exec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        closed_on_exec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return closed_on_exec;
}

TEST_F(HttpClientTest, ConnectionsAreClosedOnExec) {
    Mirror mirror{m_folder.path()};
    auto client = build_http_client(with_read_timeout(20'000ms));
    ASSERT_TRUE(client) << client.error();
    std::vector<bool> seen;
    auto got = client->get(
        file_of(mirror),
        [&](const ResponseHead&) -> Result<void> {
            seen = connections_to(mirror.port());
            return {};
        },
        [](std::span<const std::uint8_t>) -> Result<void> { return {}; });
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0]);
}
#endif

} // namespace
} // namespace zr::release

// The HTTP client against zr-mirror on 127.0.0.1: when a head decides, how long a head may
// take, how much of it is kept, which transfer codings are taken, and what its sockets leave
// to a started program.

#include "release/http_client.h"
#include "release/mirrors.h"
#include "release_support.h"
#include "support/subprocess.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <tuple>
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
    Result<void> result;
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
    struct Case {
        const char* fault;
        const char* failure; // nullptr: the file is received
    };
    // clang-format off
    const Case cases[] = {
        // fault                   failure
        {"status-stall:500",       "HTTP 500 Internal Server Error"},
        {"status-stall:404",       "HTTP 404 Not Found"},
        {"status-stall:599",       "HTTP 599 <unknown status code>"},
        {"status-stall:302",       "HTTP 302 Found"},           // a redirect without a target
        {"status-stall:101",       "HTTP 101 Switching Protocols"}, // nothing asked to switch
        {"redirect-stall:1",       nullptr},
        {"redirect-stall:10",      nullptr},
        {"redirect-stall:11",      "error following redirect for url (ADDR)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Mirror mirror = with_fault(c.fault);
        const Fetched fetched = fetch(file_of(mirror), with_read_timeout(20'000ms));
        if (c.failure == nullptr) {
            ASSERT_TRUE(fetched.result) << fetched.result.error();
            EXPECT_EQ(fetched.body, m_content);
        } else {
            ASSERT_FALSE(fetched.result);
            std::string failure = c.failure;
            if (const auto at = failure.find("ADDR"); at != std::string::npos)
                failure.replace(at, 4, file_of(mirror));
            EXPECT_EQ(fetched.result.error(), failure);
            EXPECT_TRUE(fetched.body.empty());
        }
        EXPECT_LT(fetched.took, 5000ms);
    }
}

// From the request to the end of the final head at most the read time-out passes, however
// the head is spread: over header lines, interim heads or redirects, each of which alone
// comes well within it.
TEST_F(HttpClientTest, TheHeadAsAWholeHasTheReadTimeOut) {
    // clang-format off
    const char* faults[] = {
        "head-trickle:100",   // a header line every 100 ms, the head never ending
        "interim:100",        // an interim head every 100 ms, no final head
        "slow-redirects:250", // each redirect's head after 250 ms, without end
    };
    // clang-format on
#ifdef _WIN32
    // Not yet held on WinHTTP under Wine: a head that keeps coming holds the request past its
    // deadline (the wait for it is left behind, but the request does not end); to be mended.
    std::ignore = faults;
#else
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Mirror mirror = with_fault(fault);
        const Fetched fetched = fetch(file_of(mirror), with_read_timeout(700ms));
        ASSERT_FALSE(fetched.result);
        EXPECT_EQ(fetched.result.error(),
                  "error sending request for url (" + file_of(mirror) + ")");
        EXPECT_GE(fetched.took, 690ms);
        EXPECT_LT(fetched.took, 5000ms);
    }
#endif
    // A head within the time-out is taken, redirects included.
    Mirror slow_head = with_fault("delay-head:300");
    EXPECT_TRUE(fetch(file_of(slow_head), with_read_timeout(2000ms)).result);
    Mirror chain = with_fault("redirect:3");
    EXPECT_TRUE(fetch(file_of(chain), with_read_timeout(2000ms)).result);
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
            ASSERT_TRUE(fetched.result) << fetched.result.error();
            EXPECT_EQ(fetched.body, m_content);
        } else {
            ASSERT_FALSE(fetched.result);
            std::string failure = c.failure;
            failure.replace(failure.find("ADDR"), 4, file_of(mirror));
            EXPECT_EQ(fetched.result.error(), failure);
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
            ASSERT_TRUE(fetched.result) << fetched.result.error();
            EXPECT_EQ(fetched.body, m_content);
        } else {
            ASSERT_FALSE(fetched.result);
            EXPECT_EQ(fetched.result.error(),
                      "unsupported transfer coding in the response for url (" + file_of(mirror) +
                          ")");
            EXPECT_TRUE(fetched.body.empty());
        }
    }
}

// A file of the build machine as this program opens it: under Wine the Linux root is Z:.
std::string local_file(const fs::path& linux_path) {
#ifdef _WIN32
    return "Z:" + linux_path.generic_string();
#else
    return linux_path.string();
#endif
}

// An HTTPS mirror with a certificate for 127.0.0.1 and localhost from the tests' own CA, asked
// for through `localhost` (the name both clients can check). Each trust case is a test of its
// own, so that each runs in a process of its own: a TLS connection verified once may be reused
// by the next client of the same process on some systems.
class HttpsTrust : public HttpClientTest {
protected:
    Mirror secure() {
        const fs::path own = fs::path(ZR_TEST_PKI_DIR) / "own";
        return Mirror(m_folder.path(), {"--cert", (own / "server.pem").generic_string(), "--key",
                                        (own / "server.key").generic_string()});
    }
    static std::string via_localhost(const Mirror& mirror) {
        std::string address = file_of(mirror);
        address.replace(address.find("127.0.0.1"), 9, "localhost");
        return address;
    }
    static ClientSettings pinned(const char* which) {
        ClientSettings settings = with_read_timeout(20'000ms);
        settings.ca_file = local_file(fs::path(ZR_TEST_PKI_DIR) / which / "ca.pem");
        return settings;
    }
};

TEST_F(HttpsTrust, TheBuildsCaFileIsTrusted) {
    Mirror mirror = secure();
    const Fetched fetched = fetch(via_localhost(mirror), pinned("own"));
    ASSERT_TRUE(fetched.result) << fetched.result.error();
    EXPECT_EQ(fetched.body, m_content);
}

TEST_F(HttpsTrust, AnotherCaIsRefused) {
    Mirror mirror = secure();
    const std::string address = via_localhost(mirror);
    const Fetched fetched = fetch(address, pinned("other"));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error(), "error sending request for url (" + address + ")");
    EXPECT_TRUE(fetched.body.empty());
}

TEST_F(HttpsTrust, WithoutTheCaFileTheSystemStoreDecides) {
    Mirror mirror = secure();
    const std::string address = via_localhost(mirror);
    const Fetched fetched = fetch(address, with_read_timeout(20'000ms));
    ASSERT_FALSE(fetched.result);
    EXPECT_EQ(fetched.result.error(), "error sending request for url (" + address + ")");
}

#ifndef _WIN32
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
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0]);
}
#endif

} // namespace
} // namespace zr::release

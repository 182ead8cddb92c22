#pragma once

// The system's HTTP(S) stack, for a client that keeps the rules itself: it moves one GET at a
// time and says how each step ended, and the caller decides what that means and names every
// failure. Built on Windows only (WinHTTP: the system's TLS, certificate store and proxy
// settings); elsewhere the HTTP client uses libcurl directly. Which servers to trust beyond
// the system's word is the caller's too (TlsServerCheck).
//
// Nothing is followed or decoded here: redirects, an interim head the system hands on as the
// response's head (Wine's does so with 103), transfer codings and stated lengths all reach the
// caller as they came.

#include "platform/system_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace zr::platform {

// What a session holds its requests to. The client chooses every value.
struct HttpLimits {
    // A connection (TLS included) must be open within this.
    std::chrono::milliseconds connect_timeout;
    // Each arrival of a body's bytes, and the sending of a request, must come within this.
    std::chrono::milliseconds read_timeout;
    // The most bytes a response's heads may take, line breaks included.
    std::size_t head_cap;
};

struct TlsServer; // tls_server_win32.h

// A session's own judgement of TLS servers, beside the system's: true lets the request go on.
// A session with one has the system let a certificate from an unknown root through, so that
// this alone decides on the root (pinned_roots.h judges by a CA file's roots).
using TlsServerCheck = std::function<bool(const TlsServer&)>;

class HttpRequest;

// One set of limits and checks; requests made from it share them. Not thread-safe.
class HttpSession {
public:
    // Opens a session held to `limits` whose https servers are judged by the system and, when
    // given, by `check`: no User-Agent, the system's proxy settings, no cookies kept, no
    // redirects followed, nothing decompressed.
    static OsResult<HttpSession> open(const HttpLimits& limits, TlsServerCheck check = {});

    HttpSession(HttpSession&&) noexcept;
    HttpSession& operator=(HttpSession&&) noexcept;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;
    // Ends every request still open first.
    ~HttpSession();

    // Prepares a GET of the absolute http or https address `address` with "Accept: */*" as
    // its only header of ours; nothing is sent yet. Fails with the system's reason for any
    // other address or when the system refuses.
    OsResult<HttpRequest> get(const std::string& address);

    struct State; // the system's handles; defined in the unit

private:
    explicit HttpSession(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// One request and its response. Its steps run in order: send, then receive_head, then the
// head's accessors and read. A step that fails
// ends the request; no further step succeeds. A step that is cut off at its time gives the
// system's time-out error at once, even where the system itself takes longer to let go.
class HttpRequest {
public:
    HttpRequest(HttpRequest&&) noexcept;
    HttpRequest& operator=(HttpRequest&&) noexcept;
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    // Ends the request at once if it is still open; nothing of it outlives this.
    ~HttpRequest();

    // Connects (within the connect time-out) and sends the request; answers once it has gone
    // out, which is when the wait for its head begins.
    OsResult<void> send();

    // Waits for the response's head until `deadline` as a whole, however it trickles in; past
    // it the request is ended and the answer is the system's time-out. Over https in a session
    // with a check of its own, the check judges the server before any byte of the response is
    // read (where no TLS session is up yet, once the head is in and before it is used); a
    // server it refuses ends the request with ERROR_WINHTTP_SECURE_INVALID_CA.
    OsResult<void> receive_head(std::chrono::steady_clock::time_point deadline);

    // Over https, whether the head received is a proxy's refusal of the tunnel rather than the
    // server's answer: the system hands a proxy's answer to CONNECT on as the response's head,
    // with no TLS session behind it. Of such a response only the status is to be used. False
    // over http.
    bool tunnel_refused() const;

    // The final head's status code.
    OsResult<long> status() const;
    // Every occurrence of the header `name` in the final head, joined by commas; nothing when
    // absent.
    std::optional<std::string> header(std::string_view name) const;
    // Every occurrence of the header `name` in the final head, each on its own, as the bytes
    // the server sent as far as the system kept them.
    std::vector<std::string> header_values(std::string_view name) const;
    // The bytes of the final head as received, line breaks included.
    std::size_t head_size() const;
    // Whether the final head came whole as the system hands it on: no NUL in it, and its text
    // ending with the blank line. The system cuts a line at a NUL and drops what follows, so a
    // head that fails this is not the one the server sent.
    bool head_intact() const;

    // Reads the next piece of the body into `into`: what has come by the time the first bytes
    // are there, at most `into.size()`; answers how many bytes that is, 0 once the body has
    // ended. The wait for the piece and the piece itself take at most the read time-out,
    // however the system's own reads trickle (a chunk's size line sent byte by byte); past it
    // the request is ended and the answer is the system's time-out. A body cut short by the
    // server ends like a complete one: compare with the stated length. Over https in a session
    // with a check of its own, a head with no TLS session behind it has no body to read
    // (ERROR_WINHTTP_INCORRECT_HANDLE_STATE): the check never judged a server.
    OsResult<std::size_t> read(std::span<std::uint8_t> into);

    struct State; // the system's handles; defined in the unit

private:
    friend class HttpSession;
    explicit HttpRequest(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace zr::platform

#pragma once

// The seam between HttpClient (http_client.cpp), which owns the redirect chain, its clock and
// every rule of http_rules.h, and the one backend a build links: libcurl
// (http_client_curl.cpp) or the system's stack (http_client_windows.cpp). A backend moves the
// bytes of one request with its library and reports each step to the chain's Referee, which
// decides what the step means and, at the end, what the request answers. A backend names no
// failure: when its library fails or the referee says stop, it only ends the request.

#include "base/result.h"
#include "release/http_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zr::release::http {

using Clock = std::chrono::steady_clock;

// One complete response head (or, from libcurl, one that broke off at a NUL) as the library
// read it.
struct Head {
    long status{};
    // Each Location field on its own, as the bytes the server sent: joined, two of them would
    // read as one address.
    std::vector<std::string> locations;
    // The Transfer-Encoding fields' values joined with ","; nothing when there is none.
    std::optional<std::string> transfer_codings;
    // The body length the library read from the head, when it read one exactly.
    std::optional<std::uint64_t> content_length;
    // False when a field holds a NUL, or the head did not come whole as the library hands it
    // on: whatever a reader makes of such a head, it is not what the server sent.
    bool intact{true};
};

// What a backend does after handing over a head.
enum class Next {
    NextHead, // an interim head: the final head follows (where the library can read it)
    Body,     // a 2xx head that was taken: read its body
    Stop,     // the head decided the request: end it without reading further
};

// The client's judge of the requests of one redirect chain: it holds the chain's clock, decides
// what each step of a request means by the rules of http_rules.h and keeps what the request
// answers. A backend calls it in order: sending, head_bytes and head for each head, piece for
// each piece of the body, ended at its end; it stops at the first false or Next::Stop. A tunnel
// the proxy refused is told instead of all that. Whatever the backend does not report (its
// library failed, a time-out passed) makes the request fail at the step it had reached.
class Referee {
public:
    Referee(const Referee&) = delete;
    Referee& operator=(const Referee&) = delete;

    // The connection is open and the request can go out: the chain's first request starts the
    // clock for its final head.
    void sending();
    // When the step under way must have ended: the chain's head deadline until a 2xx head is
    // taken, then the read time-out after the last piece (trailers restart nothing). Nothing
    // before the chain's first request has been sent: the connect time-out applies then.
    std::optional<Clock::time_point> deadline() const;
    // Counts `bytes` more of this response's heads and trailers, line breaks included; false
    // once they are beyond http::k_head_cap.
    bool head_bytes(std::size_t bytes);
    // Decides what a complete head means; hands a 2xx head to the caller's head callback.
    Next head(const Head& head);
    // Hands a piece of the body to the caller's piece callback; false: end the request.
    bool piece(std::span<const std::uint8_t> bytes);
    // The library has received the body to its end.
    void ended();
    // The proxy answered the tunnel's CONNECT with `status`, so the request never reached the
    // server: outside 2xx it fails as the proxy's answer to a plain request would; a 2xx
    // answer opened the tunnel, and what failed after it is no response.
    void tunnel_refused(long status);

private:
    friend class release::HttpClient;

    // What a finished request answers: its body was received, a redirect's Location values, or
    // a failure.
    struct Received {};
    using Outcome = std::variant<Received, std::vector<std::string>, HttpFailure>;

    Referee(std::string asked, std::chrono::milliseconds read_timeout, const HeadFn& on_head,
            const PieceFn& on_piece);
    // Readies the referee for the chain's next request; the head deadline carries over.
    void begin();
    // The request's answer, once its backend has returned.
    Outcome outcome();
    void fail(HttpFailure::Kind kind, std::string text);

    // The address the program asked for, which every failure text names.
    std::string m_asked;
    std::chrono::milliseconds m_read_timeout;
    const HeadFn& m_on_head;
    const PieceFn& m_on_piece;
    std::optional<Clock::time_point> m_head_deadline;

    // Of the request under way.
    bool m_in_body{};
    std::size_t m_head_bytes{};
    Clock::time_point m_last_piece{};
    std::optional<std::uint64_t> m_stated_length;
    std::uint64_t m_received{};
    std::optional<Outcome> m_outcome;
};

// One HTTP library set up with the client's settings.
class Backend {
public:
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    virtual ~Backend() = default;

    // Runs one GET of `address` with no body and no headers of ours, reporting to `referee`.
    virtual void request(const std::string& address, Referee& referee) = 0;
};

// Sets the library up with `settings`; fails with "error creating the HTTP client: REASON".
Result<std::unique_ptr<Backend>> open_backend(const ClientSettings& settings);

} // namespace zr::release::http

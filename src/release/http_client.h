#pragma once

// The HTTP client every command call creates for its own requests: libcurl on Linux
// (http_client_curl.cpp), the system's stack on Windows (http_client_windows.cpp, over
// platform/http_transport.h), both holding to the rules and texts of http_rules.h. A connect
// time-out, redirects followed (at most 10, http and https only), no compression requested, no
// User-Agent, and server certificates checked against the system store or a CA file.
//
// Time: a connection must open within the connect time-out. From the moment the first
// request can be sent to the end of the final head (every redirect and interim 1xx head
// included) at most the read time-out passes; after that the body's pieces may each take
// up to the read time-out, the clock restarting with every piece, and the trailers of a
// chunked body must all have come within the read time-out after its last piece.
//
// The final head decides at once, without waiting for a body: a status outside 2xx is the
// answer, a redirect is followed. The heads and trailers of one response may take 256 KiB
// at most. A body is taken as the mirror sends it: no transfer coding but chunked.
//
// Failure texts made here (the caller passes them on unchanged):
//   "error sending request for url (ADDR)"    no response: DNS, connect, TLS, no complete
//                                             head in time, a head beyond the cap
//   "error following redirect for url (ADDR)" more than 10 redirects, or an unusable target:
//                                             a Location given twice, one holding a NUL or
//                                             user information (see http::redirect_target)
//   "HTTP {code} {reason}"                    final status outside 200..299 (see status_text)
//   "unsupported transfer coding in the response for url (ADDR)"
//                                             a 2xx head names a transfer coding other than
//                                             chunked (gzip, say)
//   "error reading response body for url (ADDR)"
//                                             the body broke off: connection lost, no piece
//                                             within the read time-out, shorter than stated,
//                                             trailers beyond the cap or too slow
//   "error creating the HTTP client: REASON"  the HTTP library could not set up a handle
// ADDR is always the address the program asked for, not a redirect target.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::release {

struct ClientSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};
    std::string ca_file; // empty = the system certificate store
};

// What is known once the final response head has arrived (always a 2xx status here).
struct ResponseHead {
    long status{};
    // The body length the response states, when the client knows it exactly.
    std::optional<std::uint64_t> content_length;
};

// Called once with the final 2xx head, before any body byte is taken; a failure ends the
// request without reading the body and becomes the request's failure text as it stands.
using HeadFn = std::function<Result<void>(const ResponseHead&)>;
// Called once per piece of the body as the client delivers it; a failure ends the request.
using PieceFn = std::function<Result<void>(std::span<const std::uint8_t>)>;

class HttpClient {
public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // One GET of `url` with no body and no headers of our own. Succeeds when the body has
    // been received to its end; fails with one of the texts above or a callback's text.
    Result<void> get(const std::string& url, const HeadFn& on_head, const PieceFn& on_piece);

    struct Handles; // the library's handles; defined in the client's unit

private:
    friend Result<HttpClient> build_http_client(const ClientSettings&);
    HttpClient(std::unique_ptr<Handles>, ClientSettings);

    // One request of a redirect chain for `address`, failing with texts that name `asked`.
    // Answers every Location value of a redirect head, as the bytes the server sent, nothing
    // when the body has been received.
    Result<std::optional<std::vector<std::string>>>
    request(const std::string& address, const std::string& asked,
            std::optional<std::chrono::steady_clock::time_point>& head_deadline,
            const HeadFn& on_head, const PieceFn& on_piece);

    std::unique_ptr<Handles> m_handles;
    ClientSettings m_settings;
};

// Creates a client with `settings`; fails with "error creating the HTTP client: REASON".
Result<HttpClient> build_http_client(const ClientSettings& settings);

// "HTTP 404 Not Found"; a code without a registered reason phrase gets "<unknown status code>".
std::string status_text(long code);

} // namespace zr::release

#pragma once

// The HTTP client every command call creates for its own requests. HttpClient
// (http_client.cpp) owns the redirect chain, its clock and every rule of http_rules.h; the one
// backend a build links only moves the bytes of one request (http_backend.h): libcurl on Linux
// (http_client_curl.cpp), the system's stack on Windows (http_client_windows.cpp, over
// platform/http_transport.h). A connect time-out, redirects followed (at most 10, http and
// https only), no compression requested, no User-Agent, and server certificates checked
// against the system store or a CA file.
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
// Failures carry a kind beside the text made for it here (texts.h); callers decide on the
// kind and pass the text on unchanged:
//   NoResponse  "error sending request for url (ADDR)"
//               DNS, connect, TLS (a certificate that is not trusted included), no complete
//               head in time, a head beyond the cap or holding a NUL
//   Redirect    "error following redirect for url (ADDR)"
//               more than 10 redirects, or an unusable target: a Location given twice, one
//               holding user information (see http::redirect_target)
//   Status      "HTTP {code} {reason}", a final status outside 200..299 (see status_text),
//               or a proxy's status outside 200..299 for the CONNECT of an https tunnel
//   Coding      "unsupported transfer coding in the response for url (ADDR)"
//               a 2xx head names a transfer coding other than chunked (gzip, say)
//   Refused     the head or piece callback's own text, as it stands
//   Body        "error reading response body for url (ADDR)"
//               the body broke off: connection lost, no piece within the read time-out,
//               shorter or longer than stated, trailers beyond the cap or too slow
// ADDR is always the address the program asked for, not a redirect target. Creating a client
// fails with "error creating the HTTP client: REASON" when the library cannot be set up.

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
    // Empty: the system certificate store. Otherwise a PEM file whose certificates are the only
    // roots: a chain must end at one of them that signs itself, on every backend.
    std::string ca_file;
};

// What is known once the final response head has arrived (always a 2xx status here).
struct ResponseHead {
    long status{};
    // The body length the response states, when the client knows it exactly.
    std::optional<std::uint64_t> content_length;
};

// Called once with the final 2xx head, before any body byte is taken; a failure ends the
// request without reading the body and becomes its failure (kind refused) as it stands.
using HeadFn = std::function<Result<void>(const ResponseHead&)>;
// Called once per piece of the body as the client delivers it; a failure ends the request
// as the head callback's does.
using PieceFn = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Why a request failed (the kinds above), and the text the user sees for it.
struct HttpFailure {
    enum class Kind { NoResponse, Redirect, Status, Coding, Refused, Body };
    Kind kind{};
    std::string text;
};

template <typename T> using HttpResult = tl::expected<T, HttpFailure>;

namespace http {
class Backend;
}

class HttpClient {
public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // One GET of `url` with no body and no headers of our own. Succeeds when the body has
    // been received to its end; fails with one of the failures above.
    HttpResult<void> get(const std::string& url, const HeadFn& on_head, const PieceFn& on_piece);

private:
    friend Result<HttpClient> build_http_client(const ClientSettings&);
    HttpClient(std::unique_ptr<http::Backend> backend, std::chrono::milliseconds read_timeout);

    std::unique_ptr<http::Backend> m_backend;
    std::chrono::milliseconds m_read_timeout;
};

// Creates a client with `settings`; fails with "error creating the HTTP client: REASON".
Result<HttpClient> build_http_client(const ClientSettings& settings);

} // namespace zr::release

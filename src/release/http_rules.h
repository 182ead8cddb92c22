#pragma once

// What the HTTP client holds to, whatever library moves the bytes: the limits on heads and
// redirects, which status decides what, which transfer codings are taken, how a stated length
// and a redirect target are read. HttpClient (http_client.cpp) applies them, once for either
// backend; the texts it fails with are in texts.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zr::release::http {

// The most bytes of head that one response may send: its interim (1xx) heads, its final head
// and the trailers after a chunked body, line breaks included. Real heads are a few
// kilobytes, and browsers refuse any above 256 KiB, so no server that is meant to be reached
// sends one that large; the cap only ends a response whose head or trailers never stop.
constexpr std::size_t k_head_cap = std::size_t{256} * 1024;

// Redirects followed in a row before the request fails.
constexpr int k_max_redirects = 10;

// What a complete head with `status` means for the request.
enum class HeadKind {
    Interim,  // a 1xx head other than 101: another head follows
    Redirect, // a 3xx head with a Location: follow it
    Success,  // a 2xx head: its body is the answer
    Failure,  // any other final status: status_text() is the answer
};
HeadKind head_kind(long status, bool has_location);

// Whether the comma-joined Transfer-Encoding values of a head are acceptable: none, or
// `chunked` once. Any other coding would have the body decoded by the client instead of
// taken as the mirror sends it, and the signature is made over what the mirror sends.
bool acceptable_codings(std::string_view codings);

// The number a Content-Length value states: digits only, white space around them allowed;
// nothing for anything else (empty, a sign, a list, a value beyond 64 bits).
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Whether `line` starts with the header name `name` (given in lower case, with its colon),
// compared without regard to ASCII case.
bool starts_with_name(std::string_view line, std::string_view name);

// The value of a header line after its first `name_length` bytes, without the white space
// around it and the line break.
std::string_view header_value(std::string_view line, std::size_t name_length);

// The absolute address a redirect's Location names, resolved against the absolute address
// `from` as RFC 3986 section 5 says, with bytes that may not stand in an address (controls,
// space, anything beyond ASCII) percent-encoded and the fragment dropped; nothing when either
// is unusable, the target's scheme is not http or https, the Location holds a NUL or the
// target carries user information.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location);

} // namespace zr::release::http

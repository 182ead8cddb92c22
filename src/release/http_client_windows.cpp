#include "platform/http_transport.h"
#include "platform/system_error.h"
#include "release/http_client.h"
#include "release/http_rules.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zr::release {

namespace {

// The most bytes handed to the caller at once; a piece is what has come, up to this, so a slow
// body is reported as it arrives. libcurl hands on at most 16 KiB at a time.
constexpr std::size_t k_piece_size = 64 * 1024;

std::string creation_reason(const platform::HttpSessionFailure& failure, const std::string& path) {
    using Cause = platform::HttpSessionFailure::Cause;
    switch (failure.cause) {
    case Cause::unreadable_file:
        return "cannot read the CA file " + path;
    case Cause::no_certificate:
        return "no certificate in the CA file " + path;
    case Cause::system:
        break;
    }
    return platform::system_error_text(failure.code);
}

} // namespace

struct HttpClient::Handles {
    platform::HttpSession session;
};

HttpClient::HttpClient(std::unique_ptr<Handles> handles, ClientSettings settings)
    : m_handles(std::move(handles)), m_settings(std::move(settings)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> build_http_client(const ClientSettings& settings) {
    auto session = platform::HttpSession::open({.connect_timeout = settings.connect_timeout,
                                                .read_timeout = settings.read_timeout,
                                                .ca_file = settings.ca_file,
                                                .head_cap = http::k_head_cap});
    if (!session)
        return fail(http::creation_failure(creation_reason(session.error(), settings.ca_file)));
    auto handles =
        std::make_unique<HttpClient::Handles>(HttpClient::Handles{.session = std::move(*session)});
    return HttpClient(std::move(handles), settings);
}

Result<std::optional<std::vector<std::string>>>
HttpClient::request(const std::string& address, const std::string& asked,
                    std::optional<std::chrono::steady_clock::time_point>& head_deadline,
                    const HeadFn& on_head, const PieceFn& on_piece) {
    const std::string send_failure = http::send_failure(asked);
    auto exchange = m_handles->session.get(address);
    if (!exchange || !exchange->send())
        return fail(send_failure);
    // The system connects (TLS included) and sends in one step, so the head's clock starts
    // when the request has gone out rather than when it could first be sent; the connect
    // time-out covers what comes before.
    if (!head_deadline)
        head_deadline = std::chrono::steady_clock::now() + m_settings.read_timeout;
    // A pinned CA decides before any byte of the response is read.
    if (!exchange->trusted())
        return fail(send_failure);
    // The whole head (every line of it, and of this hop's interim heads) must end by the
    // chain's deadline.
    if (!exchange->receive_head(*head_deadline))
        return fail(send_failure);

    const auto status = exchange->status();
    if (!status || exchange->head_size() > http::k_head_cap)
        return fail(send_failure);
    // A NUL in a field makes the head unusable (RFC 9110 section 5.5), as libcurl also finds:
    // the system would hand on the line cut short at it.
    if (!exchange->head_intact())
        return fail(send_failure);
    // Each Location field on its own: joined, two of them would read as one address.
    std::vector<std::string> locations = exchange->header_values("Location");
    const bool has_location = std::ranges::any_of(
        locations, [](const std::string& location) { return !location.empty(); });
    switch (http::head_kind(*status, has_location)) {
    case http::HeadKind::interim:
        // The system handed on an interim head as the response's and cannot read past it
        // (Wine's does so with 103): no final head can come.
        return fail(send_failure);
    case http::HeadKind::redirect:
        return std::optional<std::vector<std::string>>(std::move(locations));
    case http::HeadKind::failure:
        return fail(status_text(*status));
    case http::HeadKind::success:
        break;
    }

    const auto codings = exchange->header("Transfer-Encoding");
    if (codings && !http::acceptable_codings(*codings))
        return fail(http::coding_failure(asked));
    ResponseHead head{.status = *status, .content_length = std::nullopt};
    // A chunked body states no length.
    if (!codings || codings->empty())
        if (const auto stated = exchange->header("Content-Length"))
            head.content_length = http::parse_content_length(*stated);
    TRY_VOID(on_head(head));

    const std::string body_failure = http::body_failure(asked);
    std::vector<std::uint8_t> buffer(k_piece_size);
    std::uint64_t received = 0;
    for (;;) {
        const auto read = exchange->read(buffer);
        if (!read)
            return fail(body_failure);
        if (*read == 0)
            break;
        received += *read;
        if (head.content_length && received > *head.content_length)
            return fail(body_failure);
        TRY_VOID(on_piece(std::span<const std::uint8_t>(buffer.data(), *read)));
    }
    // The system ends a body cut short like a complete one.
    if (head.content_length && received != *head.content_length)
        return fail(body_failure);
    return std::optional<std::vector<std::string>>();
}

} // namespace zr::release

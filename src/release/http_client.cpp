#include "release/http_client.h"

#include "release/http_backend.h"
#include "release/http_rules.h"
#include "release/texts.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zr::release {

namespace http {

Referee::Referee(std::string asked, std::chrono::milliseconds read_timeout, const HeadFn& on_head,
                 const PieceFn& on_piece)
    : m_asked(std::move(asked)), m_read_timeout(read_timeout), m_on_head(on_head),
      m_on_piece(on_piece) {}

void Referee::begin() {
    m_in_body = false;
    m_head_bytes = 0;
    m_stated_length.reset();
    m_received = 0;
    m_outcome.reset();
}

void Referee::sending() {
    if (!m_head_deadline)
        m_head_deadline = Clock::now() + m_read_timeout;
}

std::optional<Clock::time_point> Referee::deadline() const {
    if (m_in_body)
        return m_last_piece + m_read_timeout;
    return m_head_deadline;
}

bool Referee::head_bytes(std::size_t bytes) {
    m_head_bytes += bytes;
    return m_head_bytes <= k_head_cap;
}

Next Referee::head(const Head& head) {
    // A NUL in a field makes the head unusable (RFC 9110 section 5.5): that is no response.
    if (!head.intact)
        return Next::Stop;
    const bool has_location = std::ranges::any_of(
        head.locations, [](const std::string& location) { return !location.empty(); });
    switch (head_kind(head.status, has_location)) {
    case HeadKind::Interim:
        return Next::NextHead;
    case HeadKind::Redirect:
        m_outcome = head.locations;
        return Next::Stop;
    case HeadKind::Failure:
        fail(HttpFailure::Kind::Status, status_text(head.status));
        return Next::Stop;
    case HeadKind::Success:
        break;
    }
    if (head.transfer_codings && !acceptable_codings(*head.transfer_codings)) {
        fail(HttpFailure::Kind::Coding, coding_failure(m_asked));
        return Next::Stop;
    }
    m_in_body = true;
    m_last_piece = Clock::now();
    // A chunked body states no length, whatever a Content-Length beside it says.
    if (!head.transfer_codings || head.transfer_codings->empty())
        m_stated_length = head.content_length;
    try {
        auto accepted =
            m_on_head(ResponseHead{.status = head.status, .content_length = m_stated_length});
        if (!accepted) {
            fail(HttpFailure::Kind::Refused, std::move(accepted).error());
            return Next::Stop;
        }
    } catch (const std::exception&) {
        // The body has not been asked for yet, so this counts as no response.
        fail(HttpFailure::Kind::NoResponse, send_failure(m_asked));
        return Next::Stop;
    }
    return Next::Body;
}

bool Referee::piece(std::span<const std::uint8_t> bytes) {
    // Every head is decided when it ends, so a body here follows a 2xx head that was taken.
    if (!m_in_body)
        return false;
    m_last_piece = Clock::now();
    m_received += bytes.size();
    if (m_stated_length && m_received > *m_stated_length)
        return false;
    try {
        auto taken = m_on_piece(bytes);
        if (!taken) {
            fail(HttpFailure::Kind::Refused, std::move(taken).error());
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void Referee::ended() {
    // A body cut short ends like a complete one for some libraries.
    if (m_in_body && (!m_stated_length || m_received == *m_stated_length))
        m_outcome = Received{};
}

void Referee::tunnel_refused(long status) {
    if (head_kind(status, false) != HeadKind::Success)
        fail(HttpFailure::Kind::Status, status_text(status));
}

Referee::Outcome Referee::outcome() {
    if (m_outcome)
        return std::move(*m_outcome);
    // The backend stopped without an answer: its library failed or a step ran out of time.
    if (m_in_body)
        return HttpFailure{.kind = HttpFailure::Kind::Body, .text = body_failure(m_asked)};
    return HttpFailure{.kind = HttpFailure::Kind::NoResponse, .text = send_failure(m_asked)};
}

void Referee::fail(HttpFailure::Kind kind, std::string text) {
    m_outcome = HttpFailure{.kind = kind, .text = std::move(text)};
}

} // namespace http

HttpClient::HttpClient(std::unique_ptr<http::Backend> backend,
                       std::chrono::milliseconds read_timeout)
    : m_backend(std::move(backend)), m_read_timeout(read_timeout) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> build_http_client(const ClientSettings& settings) {
    auto backend = TRY(http::open_backend(settings));
    return HttpClient(std::move(backend), settings.read_timeout);
}

// The redirect chain: each hop is one request of the backend's, which answers the Location of
// a redirect, a failure, or that the body has been received.
HttpResult<void> HttpClient::get(const std::string& url, const HeadFn& on_head,
                                 const PieceFn& on_piece) {
    http::Referee referee(url, m_read_timeout, on_head, on_piece);
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        referee.begin();
        try {
            m_backend->request(address, referee);
        } catch (const std::exception&) {
            // Memory ran out in the backend: the request fails at the step it had reached, as
            // when its library fails there, and nothing is thrown out of the module.
        }
        auto outcome = referee.outcome();
        if (auto* failure = std::get_if<HttpFailure>(&outcome))
            return tl::unexpected(std::move(*failure));
        const auto* locations = std::get_if<std::vector<std::string>>(&outcome);
        if (locations == nullptr)
            return {};
        // A head with two Location fields names no one target, whether they agree or not:
        // joining them would make an address no server gave, and picking one would make the
        // answer depend on the library.
        const auto target = redirects < http::k_max_redirects && locations->size() == 1
                                ? http::redirect_target(address, locations->front())
                                : std::nullopt;
        if (!target)
            return tl::unexpected(
                HttpFailure{.kind = HttpFailure::Kind::Redirect, .text = redirect_failure(url)});
        address = *target;
    }
}

} // namespace zr::release

#include "platform/http_transport.h"
#include "platform/system_error.h"
#include "release/http_backend.h"
#include "release/http_rules.h"
#include "release/texts.h"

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
    case Cause::UnreadableFile:
        return unreadable_ca_file(path);
    case Cause::NoCertificate:
        return ca_file_without_certificate(path);
    case Cause::System:
        break;
    }
    return platform::system_error_text(failure.code);
}

class WinHttpBackend final : public http::Backend {
public:
    explicit WinHttpBackend(platform::HttpSession session) : m_session(std::move(session)) {}
    void request(const std::string& address, http::Exchange& exchange) override;

private:
    platform::HttpSession m_session;
};

// The head as the system read it; nothing when it cannot say what the status is.
std::optional<http::Head> head_of(const platform::HttpRequest& request) {
    const auto status = request.status();
    if (!status)
        return std::nullopt;
    http::Head head{.status = *status,
                    .locations = request.header_values("Location"),
                    .transfer_codings = request.header("Transfer-Encoding"),
                    .content_length = std::nullopt,
                    .intact = request.head_intact()};
    if (const auto stated = request.header("Content-Length"))
        head.content_length = http::parse_content_length(*stated);
    return head;
}

void WinHttpBackend::request(const std::string& address, http::Exchange& exchange) {
    auto request = m_session.get(address);
    if (!request || !request->send())
        return;
    // The system connects (TLS included) and sends in one step, so the head's clock starts
    // when the request has gone out rather than when it could first be sent; the connect
    // time-out covers what comes before.
    exchange.sending();
    // The whole head (every line of it, and of this hop's interim heads) must end by the
    // chain's deadline. A certificate that does not chain to the pinned CA fails it too.
    if (!request->receive_head(*exchange.deadline()) || !exchange.head_bytes(request->head_size()))
        return;
    const auto head = head_of(*request);
    // The system hands on an interim head as the response's and cannot read past it (Wine's
    // does so with 103): only a head that takes the body goes on.
    if (!head || exchange.head(*head) != http::Next::Body)
        return;

    std::vector<std::uint8_t> buffer(k_piece_size);
    for (;;) {
        const auto read = request->read(buffer);
        if (!read)
            return;
        if (*read == 0)
            break;
        if (!exchange.piece(std::span<const std::uint8_t>(buffer.data(), *read)))
            return;
    }
    // The system ends a body cut short like a complete one; the exchange compares the length.
    exchange.ended();
}

} // namespace

namespace http {

Result<std::unique_ptr<Backend>> open_backend(const ClientSettings& settings) {
    auto session = platform::HttpSession::open({.connect_timeout = settings.connect_timeout,
                                                .read_timeout = settings.read_timeout,
                                                .ca_file = settings.ca_file,
                                                .head_cap = k_head_cap});
    if (!session)
        return fail(creation_failure(creation_reason(session.error(), settings.ca_file)));
    return std::unique_ptr<Backend>(std::make_unique<WinHttpBackend>(std::move(*session)));
}

} // namespace http

} // namespace zr::release

#include "platform/http_transport.h"
#include "platform/pinned_roots.h"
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

std::string creation_reason(const platform::PinnedRootsFailure& failure, const std::string& path) {
    using Cause = platform::PinnedRootsFailure::Cause;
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
    void request(const std::string& address, http::Referee& referee) override;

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

void WinHttpBackend::request(const std::string& address, http::Referee& referee) {
    auto request = m_session.get(address);
    if (!request || !request->send())
        return;
    // The system connects (TLS included) and sends in one step, so the head's clock starts
    // when the request has gone out rather than when it could first be sent; the connect
    // time-out covers what comes before.
    referee.sending();
    // The whole head (every line of it, and of this hop's interim heads) must end by the
    // chain's deadline. A server the session's check refuses fails it too.
    if (!request->receive_head(*referee.deadline()) || !referee.head_bytes(request->head_size()))
        return;
    const auto head = head_of(*request);
    if (!head)
        return;
    // The system hands a proxy's refusal of the tunnel on as the response's head; only a head
    // that opens no body can be one.
    if (http::head_kind(head->status, false) != http::HeadKind::Success &&
        request->tunnel_refused()) {
        referee.tunnel_refused(head->status);
        return;
    }
    // The system hands on an interim head as the response's and cannot read past it (Wine's
    // does so with 103): only a head that takes the body goes on.
    if (referee.head(*head) != http::Next::Body)
        return;

    std::vector<std::uint8_t> buffer(k_piece_size);
    for (;;) {
        const auto read = request->read(buffer);
        if (!read)
            return;
        if (*read == 0)
            break;
        if (!referee.piece(std::span<const std::uint8_t>(buffer.data(), *read)))
            return;
    }
    // The system ends a body cut short like a complete one; the referee compares the length.
    referee.ended();
}

} // namespace

namespace http {

Result<std::unique_ptr<Backend>> open_backend(const ClientSettings& settings) {
    // A CA file replaces the system's roots, as libcurl's CURLOPT_CAINFO does: the system has
    // no such setting, so its roots are pinned here and judge every https server.
    platform::TlsServerCheck check;
    if (!settings.ca_file.empty()) {
        auto roots = platform::PinnedRoots::load(settings.ca_file);
        if (!roots)
            return fail(creation_failure(creation_reason(roots.error(), settings.ca_file)));
        check = [roots = std::move(*roots)](const platform::TlsServer& server) {
            return roots.admit(server);
        };
    }
    auto session = platform::HttpSession::open({.connect_timeout = settings.connect_timeout,
                                                .read_timeout = settings.read_timeout,
                                                .head_cap = k_head_cap},
                                               std::move(check));
    if (!session)
        return fail(creation_failure(platform::system_error_text(session.error().code)));
    return std::unique_ptr<Backend>(std::make_unique<WinHttpBackend>(std::move(*session)));
}

} // namespace http

} // namespace zr::release

#include "base/deleter.h"
#include "platform/http_transport.h"
#include "platform/text_win32.h"
#include "platform/tls_server_win32.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>
#include <winhttp.h>

namespace zr::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandle {
    HINTERNET handle{};
    explicit InternetHandle(HINTERNET h = nullptr) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle != nullptr)
            WinHttpCloseHandle(handle);
    }
};

OsError last_error() {
    return OsError{static_cast<int>(GetLastError())};
}

// An address split for WinHTTP.
struct Target {
    std::wstring host;
    INTERNET_PORT port{};
    bool secure{};
    std::wstring path; // path and query
};

OsResult<Target> crack(const std::string& address) {
    const std::wstring wide = win32::to_wide(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return tl::unexpected(last_error());
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return os_fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) {
        // The fragment is never sent.
        std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        target.path += extra.substr(0, extra.find(L'#'));
    }
    if (target.path.empty())
        target.path = L"/";
    return target;
}

DWORD clamped_ms(std::chrono::milliseconds value) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
        value.count(), 1, std::numeric_limits<int>::max()));
}

bool set_timeout(HINTERNET handle, DWORD option, std::chrono::milliseconds value) {
    DWORD ms = clamped_ms(value);
    return WinHttpSetOption(handle, option, &ms, sizeof ms);
}

// The asynchronous call in flight on one request, as WinHTTP's callback reports it: shared by
// the request's owner and the callback, which finds it through the request handle's context.
//
// A call in flight is ended by closing the handle, but WinHTTP may go on with it for as long
// as the server keeps sending (Wine's reads of a head that trickles in end only when the
// server stops), so the owner does not wait for that: the call's state keeps itself alive
// until the handle's closing notice, the last callback WinHTTP makes for the handle. A call
// left this way is given no memory but its state's own (a body read fills `piece`, never the
// caller's buffer), so nothing a late call writes or a late callback touches is gone.
struct AsyncCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool sent{};      // the request has gone out (its send may still be reading the head)
    bool completed{}; // the call in flight has ended
    DWORD error{};    // how: 0, or the system's error
    DWORD bytes{};    // what it answered: the bytes available or read
    std::vector<std::uint8_t> piece; // what WinHttpReadData fills; copied out once it is done
    std::shared_ptr<AsyncCall> self; // set while the handle is open; let go at its closing
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* call = reinterpret_cast<AsyncCall*>(context);
    if (call == nullptr)
        return;
    std::shared_ptr<AsyncCall> last_share;
    std::unique_lock lock(call->mutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        call->sent = true;
        call->changed.notify_all();
        return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        call->sent = true;
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        call->bytes = *static_cast<const DWORD*>(info);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        call->bytes = length;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        call->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        // The call's state may end with this share, after its lock is let go.
        last_share = std::move(call->self);
        return;
    default:
        return;
    }
    call->completed = true;
    call->changed.notify_all();
}

} // namespace

struct HttpSession::State {
    InternetHandle session;
    HttpLimits limits;
    TlsServerCheck check; // empty: the system alone judges https servers
};

struct HttpRequest::State {
    std::shared_ptr<HttpSession::State> session;
    InternetHandle connection;
    HINTERNET request{}; // null once closed
    std::shared_ptr<AsyncCall> call = std::make_shared<AsyncCall>();
    std::wstring host;
    bool secure{};
    // The head came over https with no TLS session behind it: a proxy's answer to CONNECT.
    bool proxy_answered{};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { close(); }

    // Waits until `done` holds for the call in flight or `deadline` passes; past it the request is
    // closed. Without a deadline, WinHTTP's own time-outs end the wait. Answers the completed
    // call's bytes, or its error.
    template <class Done>
    OsResult<DWORD> wait(Done done, std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(call->mutex);
        const auto is_done = [&] { return done(*call); };
        if (!deadline) {
            call->changed.wait(lock, is_done);
        } else if (!call->changed.wait_until(lock, *deadline, is_done)) {
            lock.unlock();
            close();
            return os_fail(ERROR_WINHTTP_TIMEOUT);
        }
        if (call->error != 0)
            return os_fail(static_cast<int>(call->error));
        return call->bytes;
    }

    // Starts one asynchronous call with `start` and waits for its completion until
    // `deadline` (see wait); answers the bytes it reports. A call that has not completed by
    // then is ended with the request, which is closed.
    template <class Start>
    OsResult<DWORD> await(Start start, std::optional<Clock::time_point> deadline) {
        if (request == nullptr)
            return os_fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        {
            const std::lock_guard lock(call->mutex);
            call->completed = false;
            call->error = 0;
            call->bytes = 0;
        }
        // A call refused at once makes no callback; one accepted may complete on this thread
        // before it returns.
        if (!start())
            return tl::unexpected(last_error());
        return wait([](const AsyncCall& c) { return c.completed; }, deadline);
    }

    // Closes the request handle, which ends a call in flight as soon as WinHTTP lets it go.
    void close() {
        if (request == nullptr)
            return;
        WinHttpCloseHandle(request);
        request = nullptr;
    }
};

HttpSession::HttpSession(std::shared_ptr<State> state) : m_state(std::move(state)) {}
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;
HttpSession::~HttpSession() = default;

OsResult<HttpSession> HttpSession::open(const HttpLimits& limits, TlsServerCheck check) {
    auto state = std::make_shared<State>();
    state->limits = limits;
    state->check = std::move(check);
    // No User-Agent; the system's proxy settings (WPAD or the configured proxy). Every call
    // is asynchronous, so that the caller can end it at a deadline of its own: a synchronous
    // call may read for as long as the server keeps sending, whatever its time-outs say.
    state->session.handle =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (state->session.handle == nullptr)
        return tl::unexpected(last_error());
    HINTERNET session = state->session.handle;
    // Redirects are the caller's to follow.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    const auto connect_ms = static_cast<int>(clamped_ms(limits.connect_timeout));
    const auto read_ms = static_cast<int>(clamped_ms(limits.read_timeout));
    if (!WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
        !WinHttpSetTimeouts(session, 0, connect_ms, read_ms, read_ms))
        return tl::unexpected(last_error());
    return HttpSession(std::move(state));
}

OsResult<HttpRequest> HttpSession::get(const std::string& address) {
    const auto target = crack(address);
    if (!target)
        return tl::unexpected(target.error());

    auto state = std::make_unique<HttpRequest::State>();
    state->session = m_state;
    state->host = target->host;
    state->secure = target->secure;
    state->connection.handle =
        WinHttpConnect(m_state->session.handle, target->host.c_str(), target->port, 0);
    if (state->connection.handle == nullptr)
        return tl::unexpected(last_error());
    const wchar_t* accept[] = {L"*/*", nullptr};
    state->request =
        WinHttpOpenRequest(state->connection.handle, L"GET", target->path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, accept, target->secure ? WINHTTP_FLAG_SECURE : 0);
    if (state->request == nullptr)
        return tl::unexpected(last_error());
    HINTERNET handle = state->request;
    // Completions and the closing notice reach the call's state; until the callback is in place
    // the handle is closed without waiting for a notice.
    auto context = reinterpret_cast<DWORD_PTR>(state->call.get());
    if (WinHttpSetStatusCallback(handle, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                     WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        const OsError error = last_error();
        WinHttpSetStatusCallback(handle, nullptr, 0, 0);
        WinHttpCloseHandle(handle);
        state->request = nullptr;
        return tl::unexpected(error);
    }
    state->call->self = state->call;

    // No cookies kept between requests, redirects left to the caller, and heads up to the cap.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    DWORD head_cap = static_cast<DWORD>(
        std::min<std::size_t>(m_state->limits.head_cap, std::numeric_limits<DWORD>::max()));
    // WinHTTP's wait for a head restarts with every read from the socket, so it cannot hold
    // a head to a deadline (receive_head does); it lets a request that was left at its
    // deadline end once the server falls silent.
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
        !WinHttpSetOption(handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_cap,
                          sizeof head_cap) ||
        !set_timeout(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, m_state->limits.read_timeout))
        return tl::unexpected(last_error());
    if (target->secure && m_state->check) {
        // The session's check decides on the root (receive_head): WinHTTP lets an unknown one
        // through.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
            return tl::unexpected(last_error());
    }
    return HttpRequest(std::move(state));
}

HttpRequest::HttpRequest(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;
HttpRequest::~HttpRequest() = default;

OsResult<void> HttpRequest::send() {
    // WinHTTP connects (TLS included), sends and may go on to read the response head inside
    // one call. The request counts as sent once it has gone out; the head's deadline is
    // receive_head's. The deadline here only ends a connection or a send that outlives
    // WinHTTP's own time-outs for them.
    const HttpLimits& limits = m_state->session->limits;
    const auto context = reinterpret_cast<DWORD_PTR>(m_state->call.get());
    if (m_state->request == nullptr)
        return os_fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    {
        const std::lock_guard lock(m_state->call->mutex);
        m_state->call->sent = false;
        m_state->call->completed = false;
        m_state->call->error = 0;
    }
    if (!WinHttpSendRequest(m_state->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, context))
        return tl::unexpected(last_error());
    const auto sent = m_state->wait([](const AsyncCall& c) { return c.sent || c.completed; },
                                    Clock::now() + limits.connect_timeout + limits.read_timeout);
    if (!sent)
        return tl::unexpected(sent.error());
    return {};
}

namespace {

// The certificate the server of an https request presented; none before the TLS session is up,
// and none at all when a proxy refused the tunnel.
Owned<const CERT_CONTEXT, CertFreeCertificateContext> server_certificate(HINTERNET request) {
    const CERT_CONTEXT* certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size))
        certificate = nullptr;
    return Owned<const CERT_CONTEXT, CertFreeCertificateContext>(certificate);
}

// Whether the session's check lets the server of `state`'s request through.
bool admitted(const HttpRequest::State& state, const CERT_CONTEXT* certificate) {
    return state.session->check(TlsServer{.certificate = certificate, .host = state.host});
}

} // namespace

OsResult<void> HttpRequest::receive_head(Clock::time_point deadline) {
    State& state = *m_state;
    const auto refuse = [&] {
        state.close();
        return os_fail(ERROR_WINHTTP_SECURE_INVALID_CA);
    };
    // The session's check decides before any byte of the response is read, once the TLS
    // session is up. A request whose CONNECT the proxy refused never has one; its head is
    // judged when it is in, before it is used.
    bool judged = !state.secure || !state.session->check;
    if (!judged) {
        if (const auto certificate = server_certificate(state.request)) {
            if (!admitted(state, certificate.get()))
                return refuse();
            judged = true;
        }
    }
    // Then the end of the send, which may be reading the head already.
    const auto sent = state.wait([](const AsyncCall& c) { return c.completed; }, deadline);
    if (!sent)
        return tl::unexpected(sent.error());
    const auto received =
        state.await([&] { return WinHttpReceiveResponse(state.request, nullptr); }, deadline);
    if (!received)
        return tl::unexpected(received.error());
    if (!judged) {
        if (const auto certificate = server_certificate(state.request)) {
            if (!admitted(state, certificate.get()))
                return refuse();
        } else {
            state.proxy_answered = true;
        }
    }
    return {};
}

bool HttpRequest::tunnel_refused() const {
    return m_state->secure && (m_state->proxy_answered || !server_certificate(m_state->request));
}

OsResult<long> HttpRequest::status() const {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(m_state->request,
                             WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return tl::unexpected(last_error());
    return static_cast<long>(status);
}

// WinHTTP turns a head's bytes into UTF-16 with the process's code page; the same code page
// turns them back into the bytes that came (for a byte the code page has no character for,
// what the system made of it).
std::string header_bytes(std::wstring_view value) {
    if (value.empty())
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return win32::from_wide(value);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    const std::vector<std::string> values = header_values(name);
    if (values.empty())
        return std::nullopt;
    std::string joined = values.front();
    for (std::size_t i = 1; i < values.size(); ++i)
        joined.append(",").append(values[i]);
    return joined;
}

std::vector<std::string> HttpRequest::header_values(std::string_view name) const {
    HINTERNET request = m_state->request;
    const std::wstring wide_name = win32::to_wide(name);
    std::vector<std::string> values;
    for (DWORD index = 0;;) {
        DWORD bytes = 0;
        const DWORD asked = index;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, wide_name.c_str(), nullptr, &bytes,
                            &index);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, wide_name.c_str(), value.data(),
                                 &bytes, &index))
            break;
        value.resize(bytes / sizeof(wchar_t));
        values.push_back(header_bytes(value));
        if (index == asked)
            break; // a header that has no further occurrence to step to
    }
    return values;
}

std::size_t HttpRequest::head_size() const {
    DWORD bytes = 0;
    WinHttpQueryHeaders(m_state->request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    return bytes / sizeof(wchar_t);
}

bool HttpRequest::head_intact() const {
    DWORD bytes = 0;
    WinHttpQueryHeaders(m_state->request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(m_state->request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    text.resize(bytes / sizeof(wchar_t));
    return !win32::has_nul(text) && text.ends_with(L"\r\n\r\n");
}

OsResult<std::size_t> HttpRequest::read(std::span<std::uint8_t> into) {
    // The body of a proxy's answer to CONNECT is not the server's: it is never handed on.
    if (m_state->proxy_answered)
        return os_fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    // First what has come, then a read of no more than that: a read of the whole piece would
    // wait until it is full (Wine's does), so a slow body would reach the caller, and its
    // progress the page, only once per piece size. Under Wine this costs a hand-over to
    // WinHTTP's threads per arrival, which makes a fast download slower there.
    //
    // WinHTTP's receive time-out restarts with every read from the socket, and it reads a
    // chunk's size line as it trickles in: a server sending that line slowly would hold the
    // wait for the first bytes without end. So both calls share one deadline of ours, the
    // read time-out from now, and a call still running at it is left to its state (which
    // owns the memory it fills) while the request is ended.
    const auto deadline = Clock::now() + m_state->session->limits.read_timeout;
    const auto available = m_state->await(
        [&] { return WinHttpQueryDataAvailable(m_state->request, nullptr); }, deadline);
    if (!available)
        return tl::unexpected(available.error());
    if (*available == 0)
        return 0;
    const DWORD wanted = static_cast<DWORD>(
        std::min<std::size_t>({into.size(), *available, std::numeric_limits<DWORD>::max()}));
    // No call is in flight here, so its state's buffer is ours to size.
    std::vector<std::uint8_t>& piece = m_state->call->piece;
    if (piece.size() < wanted)
        piece.resize(into.size());
    const auto read = m_state->await(
        [&] { return WinHttpReadData(m_state->request, piece.data(), wanted, nullptr); }, deadline);
    if (!read)
        return tl::unexpected(read.error());
    const auto got = std::min<std::size_t>(*read, wanted);
    std::copy_n(piece.data(), got, into.data());
    return got;
}

} // namespace zr::platform

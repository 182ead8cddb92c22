#include "base/deleter.h"
#include "platform/http_transport.h"
#include "platform/text_win32.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>
#include <wincrypt.h>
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

void close_store(void* store) {
    CertCloseStore(static_cast<HCERTSTORE>(store), 0);
}

OsError last_error() {
    return OsError{static_cast<int>(GetLastError())};
}

// A PEM file's certificates in a store of their own, for pinning.
tl::expected<HCERTSTORE, HttpSessionFailure> load_ca_file(const std::string& path) {
    using Cause = HttpSessionFailure::Cause;
    std::ifstream in(std::filesystem::path(win32::to_wide(path)), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        return tl::unexpected(HttpSessionFailure{.cause = Cause::UnreadableFile, .code = 0});
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store == nullptr)
        return tl::unexpected(
            HttpSessionFailure{.cause = Cause::System, .code = last_error().code});
    const std::string pem = text.str();
    int added = 0;
    constexpr std::string_view k_begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view k_end = "-----END CERTIFICATE-----";
    for (auto begin = pem.find(k_begin); begin != std::string::npos;
         begin = pem.find(k_begin, begin + 1)) {
        const auto end = pem.find(k_end, begin);
        if (end == std::string::npos)
            break;
        const std::string block = pem.substr(begin, end + k_end.size() - begin);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    }
    if (added == 0) {
        CertCloseStore(store, 0);
        return tl::unexpected(HttpSessionFailure{.cause = Cause::NoCertificate, .code = 0});
    }
    return store;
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

// What the asynchronous calls of one request report, shared by its owner and WinHTTP's
// callback, which finds it through the request handle's context.
//
// A call in flight is ended by closing the handle, but WinHTTP may go on with it for as long
// as the server keeps sending (Wine's reads of a head that trickles in end only when the
// server stops), so the owner does not wait for that: the exchange keeps itself alive until
// the handle's closing notice, the last callback WinHTTP makes for the handle. A call left
// this way is given no memory but the exchange's own (a body read fills `piece`, never the
// caller's buffer), so nothing a late call writes or a late callback touches is gone.
struct Exchange {
    std::mutex mutex;
    std::condition_variable changed;
    bool sent{};      // the request has gone out (its send may still be reading the head)
    bool completed{}; // the call in flight has ended
    DWORD error{};    // how: 0, or the system's error
    DWORD bytes{};    // what it answered: the bytes available or read
    std::vector<std::uint8_t> piece; // what WinHttpReadData fills; copied out once it is done
    std::shared_ptr<Exchange> self;  // set while the handle is open; let go at its closing
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (exchange == nullptr)
        return;
    std::shared_ptr<Exchange> last_share;
    std::unique_lock lock(exchange->mutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        exchange->sent = true;
        exchange->changed.notify_all();
        return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        exchange->sent = true;
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        exchange->bytes = *static_cast<const DWORD*>(info);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        exchange->bytes = length;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        // The exchange may end with this share, after its lock is let go.
        last_share = std::move(exchange->self);
        return;
    default:
        return;
    }
    exchange->completed = true;
    exchange->changed.notify_all();
}

} // namespace

struct HttpSession::State {
    InternetHandle session;
    HttpSessionSettings settings;
    // The certificates of the CA file, when there is one: the only trusted roots.
    Owned<void, close_store> pinned;
};

struct HttpRequest::State {
    std::shared_ptr<HttpSession::State> session;
    InternetHandle connection;
    HINTERNET request{}; // null once closed
    std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>();
    std::wstring host;
    bool secure{};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { close(); }

    // Waits until `done` holds for the exchange or `deadline` passes; past it the request is
    // closed. Without a deadline, WinHTTP's own time-outs end the wait. Answers the completed
    // call's bytes, or its error.
    template <class Done>
    OsResult<DWORD> wait(Done done, std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(exchange->mutex);
        const auto is_done = [&] { return done(*exchange); };
        if (!deadline) {
            exchange->changed.wait(lock, is_done);
        } else if (!exchange->changed.wait_until(lock, *deadline, is_done)) {
            lock.unlock();
            close();
            return os_fail(ERROR_WINHTTP_TIMEOUT);
        }
        if (exchange->error != 0)
            return os_fail(static_cast<int>(exchange->error));
        return exchange->bytes;
    }

    // Starts one asynchronous call with `start` and waits for its completion until
    // `deadline` (see wait); answers the bytes it reports. A call that has not completed by
    // then is ended with the request, which is closed.
    template <class Start>
    OsResult<DWORD> await(Start start, std::optional<Clock::time_point> deadline) {
        if (request == nullptr)
            return os_fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        {
            const std::lock_guard lock(exchange->mutex);
            exchange->completed = false;
            exchange->error = 0;
            exchange->bytes = 0;
        }
        // A call refused at once makes no callback; one accepted may complete on this thread
        // before it returns.
        if (!start())
            return tl::unexpected(last_error());
        return wait([](const Exchange& e) { return e.completed; }, deadline);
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

tl::expected<HttpSession, HttpSessionFailure>
HttpSession::open(const HttpSessionSettings& settings) {
    const auto system_failure = [] {
        return tl::unexpected(HttpSessionFailure{.cause = HttpSessionFailure::Cause::System,
                                                 .code = last_error().code});
    };
    auto state = std::make_shared<State>();
    state->settings = settings;
    // No User-Agent; the system's proxy settings (WPAD or the configured proxy). Every call
    // is asynchronous, so that the caller can end it at a deadline of its own: a synchronous
    // call may read for as long as the server keeps sending, whatever its time-outs say.
    state->session.handle =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (state->session.handle == nullptr)
        return system_failure();
    HINTERNET session = state->session.handle;
    // Redirects are the caller's to follow.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    const auto connect_ms = static_cast<int>(clamped_ms(settings.connect_timeout));
    const auto read_ms = static_cast<int>(clamped_ms(settings.read_timeout));
    if (!WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
        !WinHttpSetTimeouts(session, 0, connect_ms, read_ms, read_ms))
        return system_failure();
    if (!settings.ca_file.empty()) {
        auto store = load_ca_file(settings.ca_file);
        if (!store)
            return tl::unexpected(store.error());
        state->pinned.reset(*store);
    }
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
    // Completions and the closing notice reach the exchange; until the callback is in place
    // the handle is closed without waiting for a notice.
    auto context = reinterpret_cast<DWORD_PTR>(state->exchange.get());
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
    state->exchange->self = state->exchange;

    // No cookies kept between requests, redirects left to the caller, and heads up to the cap.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    DWORD head_cap = static_cast<DWORD>(
        std::min<std::size_t>(m_state->settings.head_cap, std::numeric_limits<DWORD>::max()));
    // WinHTTP's wait for a head restarts with every read from the socket, so it cannot hold
    // a head to a deadline (receive_head does); it lets a request that was left at its
    // deadline end once the server falls silent.
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
        !WinHttpSetOption(handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_cap,
                          sizeof head_cap) ||
        !set_timeout(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                     m_state->settings.read_timeout))
        return tl::unexpected(last_error());
    if (target->secure && m_state->pinned) {
        // The pinned CA is in no system store: WinHTTP lets it through, and receive_head
        // decides before any byte of the response is read.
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
    const HttpSessionSettings& settings = m_state->session->settings;
    const auto context = reinterpret_cast<DWORD_PTR>(m_state->exchange.get());
    if (m_state->request == nullptr)
        return os_fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    {
        const std::lock_guard lock(m_state->exchange->mutex);
        m_state->exchange->sent = false;
        m_state->exchange->completed = false;
        m_state->exchange->error = 0;
    }
    if (!WinHttpSendRequest(m_state->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, context))
        return tl::unexpected(last_error());
    const auto sent =
        m_state->wait([](const Exchange& e) { return e.sent || e.completed; },
                      Clock::now() + settings.connect_timeout + settings.read_timeout);
    if (!sent)
        return tl::unexpected(sent.error());
    return {};
}

namespace {

// Whether the server's certificate chains to a root of the session's CA file; true when the
// session has none (the system store has decided) or the request is plain http.
//
// The chain is built from the certificates the server sent (an intermediate, say; the server
// certificate's own store holds them) and the pinned ones, beside the system's stores; its root
// must be one of the pinned certificates and the chain may have no fault but an untrusted root
// (the pinned CA is in no system store). WinHTTP's own check was told to let an unknown CA
// through, so this is the only trust test.
bool chains_to_pinned_ca(const HttpRequest::State& state) {
    HCERTSTORE pinned = state.session->pinned.get();
    if (!state.secure || pinned == nullptr)
        return true;
    const CERT_CONTEXT* raw = nullptr;
    DWORD size = sizeof raw;
    if (!WinHttpQueryOption(state.request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) ||
        raw == nullptr)
        return false;
    const Owned<const CERT_CONTEXT, CertFreeCertificateContext> server(raw);

    const Owned<void, close_store> candidates(
        CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!candidates || !CertAddStoreToCollection(candidates.get(), pinned, 0, 0) ||
        (server->hCertStore != nullptr &&
         !CertAddStoreToCollection(candidates.get(), server->hCertStore, 0, 0)))
        return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
    if (!CertGetCertificateChain(nullptr, server.get(), nullptr, candidates.get(), &para, 0,
                                 nullptr, &raw_chain) ||
        raw_chain == nullptr)
        return false;
    const Owned<const CERT_CHAIN_CONTEXT, CertFreeCertificateChain> chain(raw_chain);
    if (chain->cChain != 1 || chain->rgpChain[0]->cElement == 0)
        return false;
    constexpr DWORD k_allowed = CERT_TRUST_IS_UNTRUSTED_ROOT;
    if ((chain->TrustStatus.dwErrorStatus & ~k_allowed) != 0)
        return false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    const CERT_CONTEXT* found =
        CertFindCertificateInStore(pinned, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (found == nullptr)
        return false;
    CertFreeCertificateContext(found);

    // The name and the use, as the system's policy checks them, with the root left to us.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    std::wstring name = state.host;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
           status.dwError == 0;
}

} // namespace

OsResult<void> HttpRequest::receive_head(Clock::time_point deadline) {
    // The pinned CA decides before any byte of the response is read.
    if (!chains_to_pinned_ca(*m_state)) {
        m_state->close();
        return os_fail(ERROR_WINHTTP_SECURE_INVALID_CA);
    }
    // Then the end of the send, which may be reading the head already.
    const auto sent = m_state->wait([](const Exchange& e) { return e.completed; }, deadline);
    if (!sent)
        return tl::unexpected(sent.error());
    const auto received =
        m_state->await([&] { return WinHttpReceiveResponse(m_state->request, nullptr); }, deadline);
    if (!received)
        return tl::unexpected(received.error());
    return {};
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
    // First what has come, then a read of no more than that: a read of the whole piece would
    // wait until it is full (Wine's does), so a slow body would reach the caller, and its
    // progress the page, only once per piece size. Under Wine this costs a hand-over to
    // WinHTTP's threads per arrival, which makes a fast download slower there.
    //
    // WinHTTP's receive time-out restarts with every read from the socket, and it reads a
    // chunk's size line as it trickles in: a server sending that line slowly would hold the
    // wait for the first bytes without end. So both calls share one deadline of ours, the
    // read time-out from now, and a call still running at it is left to the exchange (which
    // owns the memory it fills) while the request is ended.
    const auto deadline = Clock::now() + m_state->session->settings.read_timeout;
    const auto available = m_state->await(
        [&] { return WinHttpQueryDataAvailable(m_state->request, nullptr); }, deadline);
    if (!available)
        return tl::unexpected(available.error());
    if (*available == 0)
        return 0;
    const DWORD wanted = static_cast<DWORD>(
        std::min<std::size_t>({into.size(), *available, std::numeric_limits<DWORD>::max()}));
    // No call is in flight here, so the exchange's buffer is ours to size.
    std::vector<std::uint8_t>& piece = m_state->exchange->piece;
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

#include "platform/system_error.h"
#include "release/http_client.h"
#include "release/http_rules.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>
#include <wincrypt.h>
#include <winhttp.h>

namespace zr::release {

namespace {

using Clock = std::chrono::steady_clock;

// The most bytes handed to the caller at once. WinHTTP fills whatever buffer it is given, so
// this sets the number of progress reports: about as many as the Linux client gives for the
// same body (libcurl hands on at most 16 KiB), without a call per few kilobytes.
constexpr DWORD k_piece_size = 64 * 1024;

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

// The handles of one request, shared with the thread that waits for its head.
struct Exchange {
    InternetHandle connection;
    InternetHandle request;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done{};
    bool received{};
};

// Waits for the response head of `exchange` until `deadline`; answers whether it came in
// time. WinHTTP's time-out for the response restarts with every read from the socket, and
// closing the handle does not end a pending call under every implementation, so a head that
// trickles in a line at a time would hold the caller forever: the wait runs on a thread of its
// own, which the caller leaves behind at the deadline. That thread owns a share of the handles
// and closes them when its call ends (at the latest when the server closes the connection); a
// head it may still take is bounded by WinHTTP's head size limit.
bool receive_head_by(const std::shared_ptr<Exchange>& exchange, Clock::time_point deadline) {
    try {
        std::thread([exchange] {
            const bool received = WinHttpReceiveResponse(exchange->request.handle, nullptr);
            const std::lock_guard lock(exchange->mutex);
            exchange->done = true;
            exchange->received = received;
            exchange->done_changed.notify_all();
        }).detach();
    } catch (const std::exception&) {
        return false;
    }
    std::unique_lock lock(exchange->mutex);
    return exchange->done_changed.wait_until(lock, deadline, [&] { return exchange->done; }) &&
           exchange->received;
}

struct StoreDeleter {
    void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct CertificateDeleter {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
struct ChainDeleter {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};

std::wstring widen(std::string_view text) {
    if (text.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

// One header of the response as text, every occurrence joined by commas; nothing when absent.
std::optional<std::string> header_text(HINTERNET request, DWORD query) {
    std::string joined;
    bool found = false;
    for (DWORD index = 0;;) {
        DWORD bytes = 0;
        const DWORD asked = index;
        WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, &index);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                                 &index))
            break;
        value.resize(bytes / sizeof(wchar_t));
        if (found)
            joined.push_back(',');
        joined += narrow(value);
        found = true;
        if (index == asked)
            break; // a header that has no further occurrence to step to
    }
    if (!found)
        return std::nullopt;
    return joined;
}

// The bytes of the final head as WinHTTP kept it, line breaks included.
std::size_t head_size(HINTERNET request) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    return bytes / sizeof(wchar_t);
}

// A PEM file's certificates in a store of their own, for pinning.
Result<HCERTSTORE> load_ca_file(const std::string& path) {
    std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        return fail(http::creation_failure("cannot read the CA file " + path));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store == nullptr)
        return fail(
            http::creation_failure(platform::system_error_text(static_cast<int>(GetLastError()))));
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
        return fail(http::creation_failure("no certificate in the CA file " + path));
    }
    return store;
}

// Whether the server's certificate chains to a certificate of `pinned`. The chain is built
// with the pinned store beside the system's; its root must be one of the pinned certificates
// and the chain may have no fault but an untrusted root (the pinned CA is in no system store).
// WinHTTP's own check is told to let an unknown CA through, so this is the only trust test.
bool chains_to_pinned(HINTERNET request, HCERTSTORE pinned, const std::wstring& host) {
    const CERT_CONTEXT* raw = nullptr;
    DWORD size = sizeof raw;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) ||
        raw == nullptr)
        return false;
    const std::unique_ptr<const CERT_CONTEXT, CertificateDeleter> server(raw);

    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
    if (!CertGetCertificateChain(nullptr, server.get(), nullptr, pinned, &para, 0, nullptr,
                                 &raw_chain) ||
        raw_chain == nullptr)
        return false;
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter> chain(raw_chain);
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
    std::wstring name = host;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
           status.dwError == 0;
}

// An address split for WinHTTP.
struct Target {
    std::wstring host;
    INTERNET_PORT port{};
    bool secure{};
    std::wstring path; // path and query
};

std::optional<Target> crack(const std::string& address) {
    const std::wstring wide = widen(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::nullopt;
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

bool set_timeout(HINTERNET handle, DWORD option, std::chrono::milliseconds value) {
    DWORD ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
        value.count(), 1, std::numeric_limits<int>::max()));
    return WinHttpSetOption(handle, option, &ms, sizeof ms);
}

} // namespace

struct HttpClient::Handles {
    InternetHandle session;
    // The certificates of the build-time CA file, when there is one: the only trusted roots.
    std::unique_ptr<void, StoreDeleter> pinned;
};

HttpClient::HttpClient(std::unique_ptr<Handles> handles, ClientSettings settings)
    : m_handles(std::move(handles)), m_settings(std::move(settings)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> build_http_client(const ClientSettings& settings) {
    auto handles = std::make_unique<HttpClient::Handles>();
    // No User-Agent; the system's proxy settings (WPAD or the configured proxy).
    handles->session.handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (handles->session.handle == nullptr)
        return fail(
            http::creation_failure(platform::system_error_text(static_cast<int>(GetLastError()))));
    HINTERNET session = handles->session.handle;
    // Redirects are followed by HttpClient::get, under the rules of http_rules.h.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    const auto connect_ms = static_cast<int>(settings.connect_timeout.count());
    const auto read_ms = static_cast<int>(settings.read_timeout.count());
    if (!WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
        !WinHttpSetTimeouts(session, 0, connect_ms, read_ms, read_ms))
        return fail(
            http::creation_failure(platform::system_error_text(static_cast<int>(GetLastError()))));
    if (!settings.ca_file.empty()) {
        auto store = TRY(load_ca_file(settings.ca_file));
        handles->pinned.reset(store);
    }
    return HttpClient(std::move(handles), settings);
}

Result<std::optional<std::string>>
HttpClient::request(const std::string& address, const std::string& asked,
                    std::optional<std::chrono::steady_clock::time_point>& head_deadline,
                    const HeadFn& on_head, const PieceFn& on_piece) {
    const std::string send_failure = http::send_failure(asked);
    const auto target = crack(address);
    if (!target)
        return fail(send_failure);

    const auto exchange = std::make_shared<Exchange>();
    exchange->connection.handle =
        WinHttpConnect(m_handles->session.handle, target->host.c_str(), target->port, 0);
    if (exchange->connection.handle == nullptr)
        return fail(send_failure);
    const wchar_t* accept[] = {L"*/*", nullptr};
    exchange->request.handle =
        WinHttpOpenRequest(exchange->connection.handle, L"GET", target->path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, accept, target->secure ? WINHTTP_FLAG_SECURE : 0);
    if (exchange->request.handle == nullptr)
        return fail(send_failure);
    HINTERNET handle = exchange->request.handle;

    // No cookies kept between requests (libcurl keeps none either), redirects left to get(),
    // and a head of up to the cap that both clients hold to.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    DWORD head_cap = static_cast<DWORD>(http::k_head_cap);
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
        !WinHttpSetOption(handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_cap,
                          sizeof head_cap))
        return fail(send_failure);
    if (target->secure && m_handles->pinned) {
        // The pinned CA is in no system store: WinHTTP lets it through, chains_to_pinned()
        // decides before any byte of the response is read.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
            return fail(send_failure);
    }

    // WinHTTP connects (TLS included) and sends inside one call, so the head's clock starts
    // when the request has gone out rather than when it could first be sent; the connect
    // time-out covers what comes before.
    if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0))
        return fail(send_failure);
    if (!head_deadline)
        head_deadline = Clock::now() + m_settings.read_timeout;
    if (target->secure && m_handles->pinned &&
        !chains_to_pinned(handle, m_handles->pinned.get(), target->host))
        return fail(send_failure);

    // The whole head (every line of it, and of this hop's interim heads) must end by the
    // chain's deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*head_deadline - Clock::now());
    if (left.count() <= 0 || !set_timeout(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, left))
        return fail(send_failure);
    if (!receive_head_by(exchange, *head_deadline))
        return fail(send_failure);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(send_failure);
    if (head_size(handle) > http::k_head_cap)
        return fail(send_failure);
    const auto location = header_text(handle, WINHTTP_QUERY_LOCATION);
    switch (
        http::head_kind(static_cast<long>(status), location.has_value() && !location->empty())) {
    case http::HeadKind::interim: // WinHTTP reads past interim heads itself; one here is broken
        return fail(send_failure);
    case http::HeadKind::redirect:
        return std::optional<std::string>(*location);
    case http::HeadKind::failure:
        return fail(status_text(static_cast<long>(status)));
    case http::HeadKind::success:
        break;
    }

    const auto codings = header_text(handle, WINHTTP_QUERY_TRANSFER_ENCODING);
    if (codings && !http::acceptable_codings(*codings))
        return fail(http::coding_failure(asked));
    ResponseHead head{.status = static_cast<long>(status), .content_length = std::nullopt};
    // A chunked body states no length; WinHTTP's own number query is unreliable beyond 32
    // bits, so the header is read as text.
    if (!codings || codings->empty())
        if (const auto stated = header_text(handle, WINHTTP_QUERY_CONTENT_LENGTH))
            head.content_length = http::parse_content_length(*stated);
    TRY_VOID(on_head(head));

    const std::string body_failure = http::body_failure(asked);
    std::vector<std::uint8_t> buffer(k_piece_size);
    std::uint64_t received = 0;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(handle, &available))
            return fail(body_failure);
        if (available == 0)
            break;
        DWORD read = 0;
        if (!WinHttpReadData(handle, buffer.data(), std::min(available, k_piece_size), &read))
            return fail(body_failure);
        if (read == 0)
            break;
        received += read;
        if (head.content_length && received > *head.content_length)
            return fail(body_failure);
        TRY_VOID(on_piece(std::span<const std::uint8_t>(buffer.data(), read)));
    }
    // WinHTTP ends a body cut short like a complete one.
    if (head.content_length && received != *head.content_length)
        return fail(body_failure);
    return std::optional<std::string>();
}

} // namespace zr::release

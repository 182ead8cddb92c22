#include "release/http_client.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <strings.h>
#include <sys/socket.h>
#include <utility>

namespace zr::release {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Everything one request's callbacks need. It lives on the stack of HttpClient::get, and
// libcurl sees it through the *DATA options, which are pointed at it for each request.
struct Transfer {
    CURL* easy{};
    const HeadFn* on_head{};
    const PieceFn* on_piece{};
    // While a connection is being opened the connect time-out (libcurl's own) applies; the
    // read time-out runs only from the moment the request can be sent.
    bool connecting{true};
    Clock::time_point last_activity{Clock::now()};
    // The status of the last response head received completely; reset for each request of
    // a redirect chain, so that it is the final response's when the transfer ends.
    long complete_head_status{};
    bool location_seen{}; // in the head being received
    bool head_done{};
    std::optional<std::string> failure; // set by a callback that stopped the transfer
    std::string send_failure;           // the texts for a failure before / inside the body
    std::string body_failure;
};

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Hands the final head to the caller once. Outside 2xx the body is never read.
bool take_head(Transfer& transfer, long status) {
    transfer.head_done = true;
    if (!is_success(status)) {
        transfer.failure = status_text(status);
        return false;
    }
    ResponseHead head{.status = status, .content_length = std::nullopt};
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
    auto accepted = (*transfer.on_head)(head);
    if (!accepted) {
        transfer.failure = std::move(accepted).error();
        return false;
    }
    return true;
}

long current_status(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// libcurl calls this for every header line of every response, redirects included; the
// empty line ends one head. A 2xx head is final (redirects are only followed from 3xx), so
// it is handed over here, before libcurl delivers any byte of its body.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_activity = Clock::now();
    if (transfer.head_done)
        return length; // trailers of a chunked body
    const std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") {
        if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0)
            transfer.location_seen = true;
        return length;
    }
    const long status = current_status(transfer.easy);
    // A 3xx with a target is a redirect libcurl goes on with, not a final answer.
    const bool redirect = status >= 300 && status <= 399 && transfer.location_seen;
    transfer.location_seen = false;
    if (status >= 200 && !redirect)
        transfer.complete_head_status = status;
    if (!is_success(status))
        return length; // a 1xx, a redirect libcurl will follow, or a failure status
    try {
        return take_head(transfer, status) ? length : 0;
    } catch (const std::exception&) {
        transfer.failure = transfer.send_failure;
        return 0;
    }
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_activity = Clock::now();
    try {
        // A head that was not handed over by now is a failure status with a body.
        if (!transfer.head_done && !take_head(transfer, current_status(transfer.easy)))
            return 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        auto taken = (*transfer.on_piece)(std::span<const std::uint8_t>(bytes, length));
        if (!taken) {
            transfer.failure = std::move(taken).error();
            return 0;
        }
    } catch (const std::exception&) {
        transfer.failure = transfer.body_failure;
        return 0;
    }
    return length;
}

curl_socket_t on_open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connecting = true;
    return socket(address->family, address->socktype, address->protocol);
}

// Called when a connection (TLS included) is ready and the request is about to be sent:
// from here on the response head must arrive within the read time-out.
int on_request_ready(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connecting = false;
    transfer.complete_head_status = 0;
    transfer.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

template <typename T> Result<void> set(CURL* easy, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        return fail(std::string("error creating the HTTP client: ") + curl_easy_strerror(code));
    return {};
}

} // namespace

struct HttpClient::Handles {
    // Declared before the easy handle so that it is released after it.
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
};

HttpClient::HttpClient(std::unique_ptr<Handles> handles, ClientSettings settings)
    : m_handles(std::move(handles)), m_settings(std::move(settings)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> build_http_client(const ClientSettings& settings) {
    // libcurl's global set-up must happen once per process before any handle exists.
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK)
        return fail(std::string("error creating the HTTP client: ") +
                    curl_easy_strerror(global_init));

    auto handles = std::make_unique<HttpClient::Handles>();
    handles->multi.reset(curl_multi_init());
    handles->easy.reset(curl_easy_init());
    if (!handles->multi || !handles->easy)
        return fail("error creating the HTTP client: libcurl could not allocate a handle");
    CURL* easy = handles->easy.get();

    TRY_VOID(set(easy, CURLOPT_NOSIGNAL, 1L));
    TRY_VOID(set(easy, CURLOPT_FOLLOWLOCATION, 1L));
    TRY_VOID(set(easy, CURLOPT_MAXREDIRS, 10L));
    TRY_VOID(set(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    TRY_VOID(set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    TRY_VOID(
        set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())));
    // A proxy's CONNECT answer must not be taken for the server's head.
    TRY_VOID(set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    if (!settings.ca_file.empty()) {
        // The given CA file replaces the system store instead of adding to it.
        TRY_VOID(set(easy, CURLOPT_CAINFO, settings.ca_file.c_str()));
        TRY_VOID(set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
    }
    // The largest receive buffer libcurl takes: on a fast link a 64 MiB body takes about 160
    // socket reads instead of 4,000. libcurl still hands the body on in pieces of at most
    // 16 KiB, so the pieces (and progress events) are as many as before.
    TRY_VOID(set(easy, CURLOPT_BUFFERSIZE, 512L * 1024));
    TRY_VOID(set(easy, CURLOPT_HEADERFUNCTION, &on_header_line));
    TRY_VOID(set(easy, CURLOPT_WRITEFUNCTION, &on_body_piece));
    TRY_VOID(set(easy, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket));
    TRY_VOID(set(easy, CURLOPT_PREREQFUNCTION, &on_request_ready));
    return HttpClient(std::move(handles), settings);
}

Result<void> HttpClient::get(const std::string& url, const HeadFn& on_head,
                             const PieceFn& on_piece) {
    CURL* easy = m_handles->easy.get();
    CURLM* multi = m_handles->multi.get();
    Transfer transfer;
    transfer.easy = easy;
    transfer.on_head = &on_head;
    transfer.on_piece = &on_piece;
    transfer.send_failure = "error sending request for url (" + url + ")";
    transfer.body_failure = "error reading response body for url (" + url + ")";
    const std::string& send_failure = transfer.send_failure;
    const std::string& body_failure = transfer.body_failure;
    for (CURLoption option :
         {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_OPENSOCKETDATA, CURLOPT_PREREQDATA})
        if (curl_easy_setopt(easy, option, &transfer) != CURLE_OK)
            return fail(send_failure);
    if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK)
        return fail(send_failure);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return fail(send_failure);

    // libcurl has no time-out of the kind "no byte for N seconds, restarting with each
    // piece", so the transfer is driven here and the idle time checked between polls.
    bool timed_out = false;
    bool multi_failed = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            multi_failed = true;
            break;
        }
        if (running == 0)
            break;
        auto wait = std::chrono::milliseconds(1000);
        if (!transfer.connecting) {
            const auto idle = Clock::now() - transfer.last_activity;
            if (idle >= m_settings.read_timeout) {
                timed_out = true;
                break;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(m_settings.read_timeout - idle);
            wait = std::min(wait, left);
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    curl_multi_remove_handle(multi, easy);
    // The callbacks' data pointed at this stack frame; nothing may reach it after the return.
    for (CURLoption option :
         {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_OPENSOCKETDATA, CURLOPT_PREREQDATA})
        curl_easy_setopt(easy, option, static_cast<void*>(nullptr));

    if (transfer.failure)
        return fail(std::move(*transfer.failure));
    if (timed_out || multi_failed)
        return fail(transfer.head_done ? body_failure : send_failure);
    if (result == CURLE_OK) {
        // A head with an empty body (a 204, or a failure status without content) was never
        // handed over by the body callback.
        if (!transfer.head_done && !take_head(transfer, current_status(easy)))
            return fail(std::move(*transfer.failure));
        return {};
    }
    if (transfer.head_done)
        return fail(body_failure);
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (result == CURLE_TOO_MANY_REDIRECTS ||
        (redirects > 0 && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT)))
        return fail("error following redirect for url (" + url + ")");
    // A failure status whose body broke off is still that status.
    if (transfer.complete_head_status != 0 && !is_success(transfer.complete_head_status))
        return fail(status_text(transfer.complete_head_status));
    return fail(send_failure);
}

namespace {

// The registered reason phrases (IANA HTTP Status Code Registry).
std::string_view reason_phrase(long code) {
    switch (code) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Content";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return {};
    }
}

} // namespace

std::string status_text(long code) {
    const std::string_view reason = reason_phrase(code);
    return "HTTP " + std::to_string(code) + " " +
           std::string(reason.empty() ? "<unknown status code>" : reason);
}

} // namespace zr::release

#include "base/deleter.h"
#include "platform/socket.h"
#include "release/http_backend.h"
#include "release/http_rules.h"
#include "release/texts.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <utility>
#include <vector>

namespace zr::release {

namespace {

// What one request needs across libcurl's callbacks. It lives on the stack of
// CurlBackend::request, and libcurl sees it through the *DATA options, pointed at it per
// request.
struct Transfer {
    CURL* easy{};
    http::Referee* referee{};
    // The head being received; started again after each interim (1xx) head. Every Location
    // line is kept, so that a head with two of them can be refused rather than one picked.
    http::Head head;
    bool head_done{}; // a 2xx head was taken: what follows is the body and its trailers
};

// Takes one head line; false when the request is to end. Each head is handed over at its
// empty line, before libcurl waits for any byte of its body, so that a redirect or a failure
// status is the answer at once.
bool take_line(Transfer& transfer, std::string_view line) {
    http::Head& head = transfer.head;
    // Some libcurl versions refuse a NUL in a field themselves; the others hand the line on.
    if (line.find('\0') != std::string_view::npos) {
        head.intact = false;
        return transfer.referee->head(head) != http::Next::Stop;
    }
    if (line != "\r\n" && line != "\n") {
        if (http::starts_with_name(line, "location:")) {
            head.locations.emplace_back(http::header_value(line, 9));
        } else if (http::starts_with_name(line, "transfer-encoding:")) {
            if (!head.transfer_codings)
                head.transfer_codings.emplace();
            else
                head.transfer_codings->push_back(',');
            head.transfer_codings->append(http::header_value(line, 18));
        }
        return true;
    }
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t stated = -1;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated) == CURLE_OK &&
        stated >= 0)
        head.content_length = static_cast<std::uint64_t>(stated);
    switch (transfer.referee->head(head)) {
    case http::Next::NextHead:
        head = http::Head{};
        return true;
    case http::Next::Body:
        transfer.head_done = true;
        return true;
    case http::Next::Stop:
        break;
    }
    return false;
}

// libcurl calls this for every line of every head, interim heads included, and for the
// trailers after a chunked body; the empty line ends one head.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!transfer.referee->head_bytes(length))
        return 0;
    if (transfer.head_done)
        return length; // a trailer line; it does not restart the read time-out
    try {
        return take_line(transfer, std::string_view(data, length)) ? length : 0;
    } catch (const std::exception&) {
        return 0; // no exception may cross libcurl's C frames
    }
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return transfer.referee->piece(std::span<const std::uint8_t>(bytes, length)) ? length : 0;
}

curl_socket_t on_open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
    // libcurl's own sockets would be inherited by the launcher we start later.
    const int socket =
        platform::open_socket_closed_on_exec(address->family, address->socktype, address->protocol);
    return socket < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(socket);
}

// Called when a connection (TLS included) is ready and the request is about to be sent.
int on_request_ready(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->referee->sending();
    return CURL_PREREQFUNC_OK;
}

template <typename T> Result<void> set(CURL* easy, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        return fail(creation_failure(curl_easy_strerror(code)));
    return {};
}

constexpr CURLoption k_data_options[] = {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_PREREQDATA};

class CurlBackend final : public http::Backend {
public:
    void request(const std::string& address, http::Referee& referee) override;

    // Declared before the easy handle so that it is released after it.
    Owned<CURLM, curl_multi_cleanup> m_multi;
    Owned<CURL, curl_easy_cleanup> m_easy;
};

// Drives one transfer of `transfer.easy` to its end; true when libcurl ended it without an
// error.
bool run_transfer(CURLM* multi, Transfer& transfer, const std::string& address) {
    CURL* easy = transfer.easy;
    // The callbacks' data points at `transfer`, on the caller's stack; nothing may reach it
    // after the return.
    struct DataReset {
        CURL* easy;
        ~DataReset() {
            for (CURLoption option : k_data_options)
                curl_easy_setopt(easy, option, static_cast<void*>(nullptr));
        }
    } data_reset{easy};
    for (CURLoption option : k_data_options)
        if (curl_easy_setopt(easy, option, &transfer) != CURLE_OK)
            return false;
    if (curl_easy_setopt(easy, CURLOPT_URL, address.c_str()) != CURLE_OK ||
        curl_multi_add_handle(multi, easy) != CURLM_OK)
        return false;

    // libcurl has neither a deadline for the head as a whole nor a time-out of the kind "no
    // piece of the body for N seconds, restarting with each piece", so the transfer is
    // driven here and the referee's deadline is checked between polls.
    bool driven = true;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            driven = false;
            break;
        }
        if (running == 0)
            break;
        auto wait = std::chrono::milliseconds(1000);
        if (const auto until = transfer.referee->deadline()) {
            const auto now = http::Clock::now();
            if (now >= *until) {
                driven = false;
                break;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*until - now));
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    curl_multi_remove_handle(multi, easy);
    return driven && result == CURLE_OK;
}

void CurlBackend::request(const std::string& address, http::Referee& referee) {
    Transfer transfer{.easy = m_easy.get(), .referee = &referee, .head = {}, .head_done = false};
    if (run_transfer(m_multi.get(), transfer, address)) {
        referee.ended();
        return;
    }
    // The CONNECT's answer never reaches the head callback (CURLOPT_SUPPRESS_CONNECT_HEADERS);
    // libcurl keeps its status, 0 when there was no tunnel.
    long tunnel = 0;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK &&
        tunnel != 0)
        referee.tunnel_refused(tunnel);
}

} // namespace

namespace http {

Result<std::unique_ptr<Backend>> open_backend(const ClientSettings& settings) {
    // libcurl's global set-up must happen once per process before any handle exists.
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK)
        return fail(creation_failure(curl_easy_strerror(global_init)));

    auto backend = std::make_unique<CurlBackend>();
    backend->m_multi.reset(curl_multi_init());
    backend->m_easy.reset(curl_easy_init());
    if (!backend->m_multi || !backend->m_easy)
        return fail(creation_failure("libcurl could not allocate a handle"));
    CURL* easy = backend->m_easy.get();

    TRY_VOID(set(easy, CURLOPT_NOSIGNAL, 1L));
    // Redirects are followed by HttpClient::get, so that a redirect is followed as soon as
    // its head has ended instead of after a body that may never come.
    TRY_VOID(set(easy, CURLOPT_FOLLOWLOCATION, 0L));
    TRY_VOID(set(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    TRY_VOID(
        set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())));
    // A proxy's CONNECT answer must not be taken for the server's head.
    TRY_VOID(set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    if (!settings.ca_file.empty()) {
        // The given CA file replaces the system store instead of adding to it.
        TRY_VOID(set(easy, CURLOPT_CAINFO, settings.ca_file.c_str()));
        TRY_VOID(set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
        // Its certificates are the only roots: the chain must end at one of them that signs
        // itself. By default libcurl has OpenSSL take any certificate of the file as an
        // anchor, so that a file holding an intermediate CA alone would trust whatever that
        // CA signs; Windows' check (platform/pinned_roots.h) refuses such a chain too. The
        // option is OpenSSL's (libcurl 7.68 and later); the HttpsTrust tests hold the build to
        // it.
        TRY_VOID(set(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN)));
    }
    // The largest receive buffer libcurl takes: on a fast link a 64 MiB body takes about 160
    // socket reads instead of 4,000. libcurl still hands the body on in pieces of at most
    // 16 KiB, so the pieces (and progress events) are as many as before.
    TRY_VOID(set(easy, CURLOPT_BUFFERSIZE, 512L * 1024));
    TRY_VOID(set(easy, CURLOPT_HEADERFUNCTION, &on_header_line));
    TRY_VOID(set(easy, CURLOPT_WRITEFUNCTION, &on_body_piece));
    TRY_VOID(set(easy, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket));
    TRY_VOID(set(easy, CURLOPT_PREREQFUNCTION, &on_request_ready));
    return std::unique_ptr<Backend>(std::move(backend));
}

} // namespace http

} // namespace zr::release

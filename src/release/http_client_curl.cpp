#include "platform/socket.h"
#include "release/http_client.h"
#include "release/http_rules.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

namespace zr::release {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// What one request of a redirect chain needs across its callbacks. It lives on the stack of
// HttpClient::get, and libcurl sees it through the *DATA options, pointed at it per request.
struct Transfer {
    CURL* easy{};
    const HeadFn* on_head{};
    const PieceFn* on_piece{};
    // The moment the final head must have ended by: set when the chain's first request is
    // sent, shared by every later request of the chain.
    std::optional<Clock::time_point>* head_deadline{};
    std::chrono::milliseconds read_timeout{};
    // While a connection is being opened the connect time-out (libcurl's own) applies; the
    // head deadline starts once the first request can be sent.
    bool connecting{true};
    // The last body piece, or the end of the final head before the first piece.
    Clock::time_point last_piece{};
    std::size_t head_bytes{}; // heads and trailers of this response so far
    // Of the head being received; reset after each interim (1xx) head. Every Location line
    // is kept, so that a head with two of them can be refused rather than one picked.
    std::vector<std::string> locations;
    std::string transfer_codings; // the Transfer-Encoding lines' values, joined with ","
    bool head_done{};
    std::optional<std::vector<std::string>> redirect_to; // a redirect head's Location values
    std::optional<std::string> failure; // set by a callback that stopped the transfer
    std::string send_failure;           // the texts for a failure before / inside the body
    std::string body_failure;
    std::string coding_failure;
};

long current_status(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Hands the final 2xx head to the caller, once, before any byte of its body.
bool take_head(Transfer& transfer, long status) {
    transfer.head_done = true;
    transfer.last_piece = Clock::now();
    if (!http::acceptable_codings(transfer.transfer_codings)) {
        transfer.failure = transfer.coding_failure;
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

// libcurl calls this for every line of every head, interim heads included, and for the
// trailers after a chunked body; the empty line ends one head. The final head decides here,
// before libcurl waits for any byte of its body: a 2xx is handed over, a redirect is
// followed by HttpClient::get at once and any other status is the answer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.head_bytes += length;
    if (transfer.head_bytes > http::k_head_cap) {
        transfer.failure = transfer.head_done ? transfer.body_failure : transfer.send_failure;
        return 0;
    }
    if (transfer.head_done)
        return length; // a trailer line; it does not restart the read time-out
    const std::string_view line(data, length);
    // A NUL in a field makes the head unusable (RFC 9110 section 5.5): whatever a reader
    // makes of it, it is not what the server sent. Some libcurl versions refuse it first.
    if (line.find('\0') != std::string_view::npos) {
        transfer.failure = transfer.send_failure;
        return 0;
    }
    if (line != "\r\n" && line != "\n") {
        try {
            if (http::starts_with_name(line, "location:"))
                transfer.locations.emplace_back(http::header_value(line, 9));
            else if (http::starts_with_name(line, "transfer-encoding:"))
                transfer.transfer_codings.append(http::header_value(line, 18)).push_back(',');
        } catch (const std::exception&) {
            transfer.failure = transfer.send_failure;
            return 0;
        }
        return length;
    }
    const long status = current_status(transfer.easy);
    const bool has_location = std::ranges::any_of(
        transfer.locations, [](const std::string& location) { return !location.empty(); });
    const http::HeadKind kind = http::head_kind(status, has_location);
    if (kind == http::HeadKind::interim) {
        transfer.locations.clear();
        transfer.transfer_codings.clear();
        return length;
    }
    try {
        if (kind == http::HeadKind::redirect) {
            transfer.redirect_to = std::move(transfer.locations);
            return 0;
        }
        if (kind == http::HeadKind::failure) {
            transfer.failure = status_text(status);
            return 0;
        }
        return take_head(transfer, status) ? length : 0;
    } catch (const std::exception&) {
        transfer.failure = transfer.send_failure;
        return 0;
    }
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Every head is decided at its empty line, so a body here always follows a 2xx head.
    if (!transfer.head_done)
        return 0;
    transfer.last_piece = Clock::now();
    try {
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
    // libcurl's own sockets would be inherited by the launcher we start later.
    const int socket =
        platform::open_socket_closed_on_exec(address->family, address->socktype, address->protocol);
    return socket < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(socket);
}

// Called when a connection (TLS included) is ready and the request is about to be sent:
// from the chain's first request on, the final head must end within the read time-out.
int on_request_ready(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connecting = false;
    if (!*transfer.head_deadline)
        *transfer.head_deadline = Clock::now() + transfer.read_timeout;
    return CURL_PREREQFUNC_OK;
}

template <typename T> Result<void> set(CURL* easy, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        return fail(http::creation_failure(curl_easy_strerror(code)));
    return {};
}

constexpr CURLoption k_data_options[] = {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA,
                                         CURLOPT_OPENSOCKETDATA, CURLOPT_PREREQDATA};

// How the loop that drove one transfer ended. What the callbacks found on the way (a head, a
// redirect, a failure text) is in the Transfer.
struct Ending {
    enum class Kind {
        not_started,  // libcurl refused the request's options or the multi handle
        finished,     // libcurl ended the transfer; `result` says how
        timed_out,    // the head deadline or the read time-out passed
        multi_failed, // curl_multi_perform failed
    };
    Kind kind{};
    CURLcode result{CURLE_OK};
};

// Runs one request for `address` to its end on `transfer.easy`. It only drives libcurl and
// reports how that ended; answer_of() names the outcome.
Ending run_transfer(CURLM* multi, Transfer& transfer, const std::string& address) {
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
            return {Ending::Kind::not_started};
    if (curl_easy_setopt(easy, CURLOPT_URL, address.c_str()) != CURLE_OK)
        return {Ending::Kind::not_started};
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return {Ending::Kind::not_started};

    // libcurl has neither a deadline for the head as a whole nor a time-out of the kind "no
    // piece of the body for N seconds, restarting with each piece", so the transfer is
    // driven here and both are checked between polls.
    Ending ending{Ending::Kind::finished};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            ending.kind = Ending::Kind::multi_failed;
            break;
        }
        if (running == 0)
            break;
        auto wait = std::chrono::milliseconds(1000);
        std::optional<Clock::time_point> until;
        if (!transfer.head_done)
            until = *transfer.head_deadline;
        else
            until = transfer.last_piece + transfer.read_timeout;
        if (until) {
            const auto now = Clock::now();
            if (now >= *until) {
                ending.kind = Ending::Kind::timed_out;
                break;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*until - now));
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            ending.result = message->data.result;
    curl_multi_remove_handle(multi, easy);
    return ending;
}

// What one request answers: the Location of a redirect to follow, nothing when the body has
// been taken whole, or the failure text. A callback's own text wins; otherwise the failure
// is in sending (no decisive head yet) or in reading the body (after it).
Result<std::optional<std::vector<std::string>>> answer_of(Transfer& transfer, Ending ending) {
    if (ending.kind == Ending::Kind::not_started)
        return fail(std::move(transfer.send_failure));
    if (transfer.redirect_to)
        return std::move(transfer.redirect_to);
    if (transfer.failure)
        return fail(std::move(*transfer.failure));
    if (ending.kind != Ending::Kind::finished || ending.result != CURLE_OK)
        return fail(std::move(transfer.head_done ? transfer.body_failure : transfer.send_failure));
    if (!transfer.head_done)
        return fail(std::move(transfer.send_failure)); // ended without a head that decided anything
    return std::optional<std::vector<std::string>>();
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
        return fail(http::creation_failure(curl_easy_strerror(global_init)));

    auto handles = std::make_unique<HttpClient::Handles>();
    handles->multi.reset(curl_multi_init());
    handles->easy.reset(curl_easy_init());
    if (!handles->multi || !handles->easy)
        return fail(http::creation_failure("libcurl could not allocate a handle"));
    CURL* easy = handles->easy.get();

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

Result<std::optional<std::vector<std::string>>>
HttpClient::request(const std::string& address, const std::string& asked,
                    std::optional<std::chrono::steady_clock::time_point>& head_deadline,
                    const HeadFn& on_head, const PieceFn& on_piece) {
    Transfer transfer;
    transfer.easy = m_handles->easy.get();
    transfer.on_head = &on_head;
    transfer.on_piece = &on_piece;
    transfer.head_deadline = &head_deadline;
    transfer.read_timeout = m_settings.read_timeout;
    transfer.send_failure = http::send_failure(asked);
    transfer.body_failure = http::body_failure(asked);
    transfer.coding_failure = http::coding_failure(asked);
    const Ending ending = run_transfer(m_handles->multi.get(), transfer, address);
    return answer_of(transfer, ending);
}

} // namespace zr::release

#include "release/http_client.h"

#include "platform/socket.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <iterator>
#include <utility>

namespace zr::release {

namespace {

using Clock = std::chrono::steady_clock;

// The most bytes of head that one response may send: its interim (1xx) heads, its final head
// and the trailers after a chunked body, line breaks included. Real heads are a few
// kilobytes, and browsers refuse any above 256 KiB, so no server that is meant to be
// reached sends one that large; the cap only ends a response whose head or trailers never
// stop, which libcurl would otherwise keep in memory line by line.
constexpr std::size_t k_head_cap = 256 * 1024;

// Redirects followed in a row before the request fails.
constexpr int k_max_redirects = 10;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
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
    // Of the head being received; reset after each interim (1xx) head.
    std::string location;
    std::string transfer_codings; // the Transfer-Encoding lines' values, joined with ","
    bool head_done{};
    std::optional<std::string> redirect_to; // the Location of a redirect head, to follow
    std::optional<std::string> failure;     // set by a callback that stopped the transfer
    std::string send_failure;               // the texts for a failure before / inside the body
    std::string body_failure;
    std::string coding_failure;
};

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

long current_status(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool starts_with_name(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && curl_strnequal(line.data(), name.data(), name.size());
}

// The value of a header line after its name: without the white space around it and the
// line break.
std::string_view header_value(std::string_view line, std::size_t name_length) {
    std::string_view value = line.substr(name_length);
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1);
}

// Only the chunked coding is taken, and only once: any other transfer coding (gzip,
// deflate, a name libcurl does not know) would have the body decoded or refused by the
// client instead of taken as it arrives, and the signature is made over what the mirror
// sends. `codings` is every Transfer-Encoding value of the head joined by commas.
bool acceptable_codings(std::string_view codings) {
    int chunked = 0;
    while (!codings.empty()) {
        const auto comma = codings.find(',');
        std::string_view coding = codings.substr(0, comma);
        codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
        const auto first = coding.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue; // an empty list element
        coding = coding.substr(first, coding.find_last_not_of(" \t") - first + 1);
        if (coding.size() != 7 || !curl_strnequal(coding.data(), "chunked", 7))
            return false;
        ++chunked;
    }
    return chunked <= 1;
}

// Hands the final 2xx head to the caller, once, before any byte of its body.
bool take_head(Transfer& transfer, long status) {
    transfer.head_done = true;
    transfer.last_piece = Clock::now();
    if (!acceptable_codings(transfer.transfer_codings)) {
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
    if (transfer.head_bytes > k_head_cap) {
        transfer.failure = transfer.head_done ? transfer.body_failure : transfer.send_failure;
        return 0;
    }
    if (transfer.head_done)
        return length; // a trailer line; it does not restart the read time-out
    const std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") {
        try {
            if (starts_with_name(line, "location:") && transfer.location.empty())
                transfer.location = header_value(line, 9);
            else if (starts_with_name(line, "transfer-encoding:"))
                transfer.transfer_codings.append(header_value(line, 18)).push_back(',');
        } catch (const std::exception&) {
            transfer.failure = transfer.send_failure;
            return 0;
        }
        return length;
    }
    const long status = current_status(transfer.easy);
    // An interim head: another head follows. 101 is not one here, since nothing asked to
    // switch protocols; it is a final status like any other outside 2xx.
    if (status >= 100 && status <= 199 && status != 101) {
        transfer.location.clear();
        transfer.transfer_codings.clear();
        return length;
    }
    try {
        if (status >= 300 && status <= 399 && !transfer.location.empty()) {
            transfer.redirect_to = std::move(transfer.location);
            return 0;
        }
        if (!is_success(status)) {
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

// The absolute address a redirect's Location names, resolved against the address it came
// from; nothing when it is unusable or not http or https.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    char* raw_scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK)
        return std::nullopt;
    const std::unique_ptr<char, CurlTextDeleter> scheme(raw_scheme);
    if (!curl_strequal(scheme.get(), "http") && !curl_strequal(scheme.get(), "https"))
        return std::nullopt;
    char* raw_target = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &raw_target, 0) != CURLUE_OK)
        return std::nullopt;
    const std::unique_ptr<char, CurlTextDeleter> target(raw_target);
    return std::string(target.get());
}

template <typename T> Result<void> set(CURL* easy, CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        return fail(std::string("error creating the HTTP client: ") + curl_easy_strerror(code));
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
Result<std::optional<std::string>> answer_of(Transfer& transfer, Ending ending) {
    if (ending.kind == Ending::Kind::not_started)
        return fail(std::move(transfer.send_failure));
    if (transfer.redirect_to)
        return std::optional<std::string>(std::move(*transfer.redirect_to));
    if (transfer.failure)
        return fail(std::move(*transfer.failure));
    if (ending.kind != Ending::Kind::finished || ending.result != CURLE_OK)
        return fail(std::move(transfer.head_done ? transfer.body_failure : transfer.send_failure));
    if (!transfer.head_done)
        return fail(std::move(transfer.send_failure)); // ended without a head that decided anything
    return std::optional<std::string>();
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

Result<void> HttpClient::get(const std::string& url, const HeadFn& on_head,
                             const PieceFn& on_piece) {
    std::optional<Clock::time_point> head_deadline;
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        auto outcome = request(address, url, head_deadline, on_head, on_piece);
        if (!outcome)
            return fail(std::move(outcome).error());
        if (!*outcome)
            return {};
        const auto target =
            redirects < k_max_redirects ? redirect_target(address, **outcome) : std::nullopt;
        if (!target)
            return fail("error following redirect for url (" + url + ")");
        address = *target;
    }
}

Result<std::optional<std::string>>
HttpClient::request(const std::string& address, const std::string& asked,
                    std::optional<std::chrono::steady_clock::time_point>& head_deadline,
                    const HeadFn& on_head, const PieceFn& on_piece) {
    Transfer transfer;
    transfer.easy = m_handles->easy.get();
    transfer.on_head = &on_head;
    transfer.on_piece = &on_piece;
    transfer.head_deadline = &head_deadline;
    transfer.read_timeout = m_settings.read_timeout;
    transfer.send_failure = "error sending request for url (" + asked + ")";
    transfer.body_failure = "error reading response body for url (" + asked + ")";
    transfer.coding_failure = "unsupported transfer coding in the response for url (" + asked + ")";
    const Ending ending = run_transfer(m_handles->multi.get(), transfer, address);
    return answer_of(transfer, ending);
}

namespace {

struct ReasonPhrase {
    long code;
    std::string_view text;
};

// The registered reason phrases (IANA HTTP Status Code Registry), sorted by code.
constexpr ReasonPhrase k_reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

static_assert(std::ranges::is_sorted(k_reason_phrases, {}, &ReasonPhrase::code),
              "reason_phrase() finds a code by halving the table");

// The registered reason phrase of `code`, or nothing when it has none.
std::string_view reason_phrase(long code) {
    const auto* found = std::ranges::lower_bound(k_reason_phrases, code, {}, &ReasonPhrase::code);
    if (found == std::end(k_reason_phrases) || found->code != code)
        return {};
    return found->text;
}

} // namespace

std::string status_text(long code) {
    const std::string_view reason = reason_phrase(code);
    return "HTTP " + std::to_string(code) + " " +
           std::string(reason.empty() ? "<unknown status code>" : reason);
}

} // namespace zr::release

#include "release/texts.h"

#include <algorithm>
#include <iterator>

namespace zr::release {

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

std::string send_failure(std::string_view url) {
    return "error sending request for url (" + std::string(url) + ")";
}

std::string body_failure(std::string_view url) {
    return "error reading response body for url (" + std::string(url) + ")";
}

std::string coding_failure(std::string_view url) {
    return "unsupported transfer coding in the response for url (" + std::string(url) + ")";
}

std::string redirect_failure(std::string_view url) {
    return "error following redirect for url (" + std::string(url) + ")";
}

std::string creation_failure(std::string_view reason) {
    return "error creating the HTTP client: " + std::string(reason);
}

std::string unreadable_ca_file(std::string_view path) {
    return "cannot read the CA file " + std::string(path);
}

std::string ca_file_without_certificate(std::string_view path) {
    return "no certificate in the CA file " + std::string(path);
}

std::string status_text(long code) {
    const std::string_view reason = reason_phrase(code);
    return "HTTP " + std::to_string(code) + " " +
           std::string(reason.empty() ? "<unknown status code>" : reason);
}

std::string release_failure(std::string_view last_failure) {
    return "не удалось получить данные о версии: " + std::string(last_failure);
}

std::string out_of_memory(std::uint64_t bytes) {
    return "not enough memory for a download of " + std::to_string(bytes) + " bytes";
}

std::string download_failure(std::string_view last_failure) {
    return "не удалось скачать лаунчер: " + std::string(last_failure);
}

} // namespace zr::release

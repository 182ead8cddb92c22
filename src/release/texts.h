#pragma once

// Every text the release module puts before the user, in one place. Each is made once, where
// its failure happens; callers pass it on unchanged. The only texts that wrap another are the
// lead-ins that the mirror loop (first_from_mirrors) puts for fetch_release and
// download_launcher, which name the operation that failed on every mirror around the last
// mirror's own text; nothing above them adds more.

#include <cstdint>
#include <string>
#include <string_view>

namespace zr::release {

// The HTTP client's texts (http_client.h says when each is given). URL is always the address
// the program asked for, not a redirect target.

// "error sending request for url (URL)": no response, or no complete head in time.
std::string send_failure(std::string_view url);
// "error following redirect for url (URL)": too many redirects or an unusable target.
std::string redirect_failure(std::string_view url);
// "HTTP 404 Not Found"; a code without a registered reason phrase gets "<unknown status code>".
std::string status_text(long code);
// "unsupported transfer coding in the response for url (URL)".
std::string coding_failure(std::string_view url);
// "error reading response body for url (URL)": the body broke off or came short.
std::string body_failure(std::string_view url);
// "error creating the HTTP client: REASON".
std::string creation_failure(std::string_view reason);
// The system's client's reasons for that: "cannot read the CA file PATH", "no certificate in
// the CA file PATH".
std::string unreadable_ca_file(std::string_view path);
std::string ca_file_without_certificate(std::string_view path);

// A manifest whose body broke off, was too long or is no manifest; the HTTP client's wording.
inline constexpr std::string_view k_decode_failure = "error decoding response body";
// The mirror loop's last failure before it has tried a mirror (with three, never reported).
inline constexpr std::string_view k_no_connection = "нет связи с сервером";
// "не удалось получить данные о версии: {}" around the last mirror's text.
std::string release_failure(std::string_view last_failure);

// A launcher stated, announced or received beyond the size cap.
inline constexpr std::string_view k_too_large = "файл слишком большой";
// "not enough memory for a download of N bytes".
std::string out_of_memory(std::uint64_t bytes);
// "не удалось скачать лаунчер: {}" around the last mirror's text.
std::string download_failure(std::string_view last_failure);

// The signature check's texts, in the order it tries them.
inline constexpr std::string_view k_invalid_public_key = "invalid release public key";
inline constexpr std::string_view k_invalid_signature_encoding =
    "invalid release signature encoding";
inline constexpr std::string_view k_malformed_signature_or_key =
    "release signature or public key missing/malformed";
inline constexpr std::string_view k_verification_failed = "release signature verification failed";

} // namespace zr::release

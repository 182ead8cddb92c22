#pragma once

// The mirror list and reading the manifest from it.

#include "base/result.h"
#include "release/http_client.h"
#include "release/manifest.h"
#include "release/texts.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zr::release {

// Three base addresses ending in "/dl", tried in this order.
using MirrorList = std::array<std::string, 3>;

inline constexpr std::string_view k_manifest_name = "zarnith-launcher.json";

// The most a manifest body may hold. A real one is a few hundred bytes; without a limit a
// mirror that never ends the body would grow it until the process runs out of memory.
inline constexpr std::size_t k_manifest_cap = 1024 * 1024;

// base + "/" + name, joined as plain text without escaping.
std::string file_address(std::string_view base, std::string_view name);

// Runs `attempt` (a mirror's base address in, a Result out) on each mirror in order and
// answers its first success; later mirrors are not asked. When every mirror has failed, only
// the last one's text is kept, and the failure is `wrap` (one of texts.h's lead-ins) around it.
template <typename Attempt>
auto first_from_mirrors(const MirrorList& mirrors, std::string (*wrap)(std::string_view),
                        Attempt&& attempt) -> decltype(attempt(std::string_view())) {
    std::string last_failure(k_no_connection);
    for (const std::string& base : mirrors) {
        auto answer = attempt(std::string_view(base));
        if (answer)
            return answer;
        last_failure = std::move(answer).error();
    }
    return fail(wrap(last_failure));
}

// Reads the manifest from one mirror. Fails with the client's text for a missing response
// or a failure status, and with "error decoding response body" when the body breaks off, is
// longer than k_manifest_cap or is not a readable manifest.
Result<Release> fetch_release_from(HttpClient& client, std::string_view base);

// Tries the mirrors in order and returns the first readable manifest; when all fail,
// "не удалось получить данные о версии: {}" with the last mirror's failure text.
Result<Release> fetch_release(HttpClient& client, const MirrorList& mirrors);

// The same with a client of its own, made with `settings`; fails with the client's creation
// text when it cannot be made.
Result<Release> fetch_release(const ClientSettings& settings, const MirrorList& mirrors);

} // namespace zr::release

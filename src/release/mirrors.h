#pragma once

// The mirror list and reading the manifest from it.

#include "base/result.h"
#include "release/http_client.h"
#include "release/manifest.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zr::release {

// Three base addresses ending in "/dl", tried in this order.
using MirrorList = std::array<std::string, 3>;

inline constexpr std::string_view k_manifest_name = "zarnith-launcher.json";

// The most a manifest body may hold. A real one is a few hundred bytes; without a limit a
// mirror that never ends the body would grow it until the process runs out of memory.
inline constexpr std::size_t k_manifest_cap = 1024 * 1024;

// base + "/" + name, joined as plain text without escaping.
std::string file_address(std::string_view base, std::string_view name);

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

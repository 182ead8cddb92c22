#pragma once

// The page files built into the executable, and how a request of the local scheme is
// answered from them. Nothing here touches a display or the disk.

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr::assets {

// One file of the page: its key (the path below the build output with a leading "/"), its
// bytes as one brotli stream, and the SHA-256 hashes ("sha256-" + Base64) of inline scripts
// and styles that an HTML document may carry.
struct Asset {
    std::string_view key;
    std::span<const std::uint8_t> stored;
    std::span<const std::string_view> script_hashes;
    std::span<const std::string_view> style_hashes;
};

using AssetTable = std::span<const Asset>;

// What a request of the local scheme is answered with.
struct Served {
    const Asset* asset;              // the entry that answered
    std::string content_type;        // e.g. "text/html"
    std::vector<std::uint8_t> bytes; // decompressed
};

// The key a request path ends at, following the default document and the fallbacks (a path
// ending in "/" loses that slash; percent-decoding turns invalid UTF-8 into U+FFFD; "" means
// "index.html"; then the name, name + ".html", name + "/index.html", "/index.html"). Fails
// with a text naming the path when nothing matches. `path` carries no query or fragment.
Result<const Asset*> find_asset(AssetTable table, std::string_view path);

// find_asset(), then the decompressed bytes and their content type.
Result<Served> serve(AssetTable table, std::string_view path);

// Percent-decodes `text`; what is then not valid UTF-8 is repaired as to_valid_utf8() does
// (one U+FFFD per maximal ill-formed subpart).
std::string percent_decode(std::string_view text);

// The content type of a file: from the extension of `key` when it is one the shell knows,
// otherwise from the first bytes of the content (a PNG signature), otherwise
// "application/octet-stream".
std::string content_type(std::string_view key, std::span<const std::uint8_t> content);

// Decompresses one brotli stream.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

} // namespace zr::assets

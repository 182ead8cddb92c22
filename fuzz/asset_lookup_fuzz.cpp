// The local scheme's lookup, with request paths from the fuzzer. The first byte picks one of
// two small tables (with and without a default document); the rest is the path. Every answer
// is an entry of the table, the one the path names when it names one exactly, with its own
// bytes; only a table without "/index.html" may leave a path unanswered. Percent-decoding is
// also checked on its own: it always yields valid UTF-8 and undoes percent-encoding.

#include "assets/asset_table.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <brotli/encode.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zr::assets::Asset;
using zr::assets::AssetTable;

[[noreturn]] void broken(const char* property, std::string_view path, std::string_view detail) {
    std::fprintf(stderr, "asset lookup property broken: %s\npath: %.*s\ndetail: %.*s\n", property,
                 static_cast<int>(path.size()), path.data(), static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

struct File {
    std::string key;
    std::string content;
};

// Keys chosen so that the fallbacks meet: a name that exists with and without ".html", a
// folder with its own index, names with spaces, percent signs and Cyrillic.
const std::array<File, 9> files{{
    {"/index.html", "<!doctype html><p>index</p>"},
    {"/about.html", "<p>about</p>"},
    {"/about", "about without extension"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/app.js", "console.log(1)"},
    {"/assets/a b%20c.css", "p{}"},
    {"/\xD0\xBA\xD0\xB8\xD1\x80.json", "{}"},
    {"/icon.png", std::string("\x89PNG\r\n\x1A\n", 8) + "rest"},
    {"/.hidden", ""},
}};

std::vector<std::uint8_t> compress(std::string_view content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(
            BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
            reinterpret_cast<const std::uint8_t*>(content.data()), &out_size, out.data()))
        std::abort();
    out.resize(out_size);
    return out;
}

struct Tables {
    std::vector<std::vector<std::uint8_t>> stored;
    std::vector<Asset> with_index;
    std::vector<Asset> without_index;

    Tables() {
        stored.reserve(files.size());
        for (const auto& file : files) {
            stored.push_back(compress(file.content));
            const Asset asset{file.key, stored.back(), {}, {}};
            with_index.push_back(asset);
            if (file.key != "/index.html")
                without_index.push_back(asset);
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

std::string_view content_of(const Asset& asset) {
    for (const auto& file : files) {
        if (file.key == asset.key)
            return file.content;
    }
    std::abort();
}

bool in_table(AssetTable table, const Asset* asset) {
    return asset >= table.data() && asset < table.data() + table.size();
}

std::string percent_encode_all(std::string_view text) {
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

void check_percent_decode(std::string_view text) {
    const std::string decoded = zr::assets::percent_decode(text);
    if (!zr::is_valid_utf8(decoded))
        broken("percent_decode gave invalid UTF-8", text, decoded);
    if (text.find('%') == std::string_view::npos && zr::is_valid_utf8(text) && decoded != text)
        broken("percent_decode changed a valid text without escapes", text, decoded);
    if (zr::is_valid_utf8(text) && zr::assets::percent_decode(percent_encode_all(text)) != text)
        broken("percent_decode does not undo percent-encoding", text, decoded);
}

void check_lookup(AssetTable table, bool has_index, std::string_view path) {
    // The name the path stands for, following the documented steps.
    std::string_view trimmed = path;
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string name = zr::assets::percent_decode(trimmed);
    if (name.starts_with('/'))
        name.erase(0, 1);
    const std::string exact = name.empty() ? "/index.html" : "/" + name;

    const auto found = zr::assets::find_asset(table, path);
    if (!found) {
        if (has_index)
            broken("a table with a default document left a path unanswered", path, found.error());
        if (found.error().find(path) == std::string::npos)
            broken("the failure does not name the path", path, found.error());
        for (const auto& asset : table) {
            if (asset.key == exact)
                broken("a key named exactly was not found", path, found.error());
        }
        return;
    }
    const Asset* asset = *found;
    if (!in_table(table, asset))
        broken("the answer is not an entry of the table", path, {});
    for (const auto& other : table) {
        if (other.key == exact && asset->key != exact)
            broken("a key named exactly lost to a fallback", path, asset->key);
    }
    const std::array allowed{exact, exact + ".html", exact + "/index.html",
                             std::string("/index.html")};
    if (std::find(allowed.begin(), allowed.end(), asset->key) == allowed.end())
        broken("the answer is none of the path's candidates", path, asset->key);

    const auto served = zr::assets::serve(table, path);
    if (!served)
        broken("a found entry cannot be served", path, served.error());
    if (served->asset != asset)
        broken("serve answered with another entry than find_asset", path, served->asset->key);
    const std::string_view content = content_of(*asset);
    if (std::string_view(reinterpret_cast<const char*>(served->bytes.data()),
                         served->bytes.size()) != content)
        broken("the served bytes are not the entry's", path, asset->key);
    if (served->content_type.empty())
        broken("no content type", path, asset->key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool has_index = (data[0] & 1) == 0;
    const std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto& all = tables();
    check_lookup(has_index ? AssetTable(all.with_index) : AssetTable(all.without_index), has_index,
                 path);
    check_percent_decode(path);
    return 0;
}

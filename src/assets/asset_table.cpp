#include "assets/asset_table.h"

#include "base/deleter.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <memory>

namespace zr::assets {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const Asset* lookup(AssetTable table, std::string_view key) {
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const Asset& asset) { return asset.key == key; });
    return found == table.end() ? nullptr : &*found;
}

bool ends_with_extension(std::string_view key, std::string_view extension) {
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && name.substr(dot + 1) == extension;
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return to_valid_utf8(bytes);
}

Result<const Asset*> find_asset(AssetTable table, std::string_view path) {
    std::string_view trimmed = path;
    if (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    std::string name = percent_decode(trimmed);
    if (name.empty())
        name = "index.html";
    else if (name.front() == '/')
        name.erase(0, 1);

    const std::array candidates{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                std::string("/index.html")};
    for (const auto& key : candidates) {
        if (const Asset* asset = lookup(table, key))
            return asset;
    }
    return fail("no page file for the path " + std::string(path));
}

Result<Served> serve(AssetTable table, std::string_view path) {
    const Asset* asset = TRY(find_asset(table, path));
    auto bytes = TRY(brotli_decompress(asset->stored));
    auto type = content_type(asset->key, bytes);
    return Served{asset, std::move(type), std::move(bytes)};
}

std::string content_type(std::string_view key, std::span<const std::uint8_t> content) {
    // The extensions the page build produces; anything else is recognised by its content.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> by_extension{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
    }};
    for (auto [extension, type] : by_extension) {
        if (ends_with_extension(key, extension))
            return std::string(type);
    }
    static constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P',  'N',  'G',
                                                               0x0D, 0x0A, 0x1A, 0x0A};
    if (content.size() >= png_signature.size() &&
        std::equal(png_signature.begin(), png_signature.end(), content.begin()))
        return "image/png";
    return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
    Owned<BrotliDecoderState, BrotliDecoderDestroyInstance> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return fail("cannot create a brotli decoder");
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        auto status = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                    &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk.data(), next_out);
        switch (status) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return fail("a page file has bytes after its brotli stream");
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return fail("a page file's brotli stream is truncated");
        case BROTLI_DECODER_RESULT_ERROR:
            break;
        }
        return fail(std::string("a page file's brotli stream is corrupt: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

} // namespace zr::assets

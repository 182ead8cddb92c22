#include "assets/content_policy.h"

#include "base/base64.h"
#include "crypto/crypto.h"

#include <array>
#include <vector>

namespace zr::assets {
namespace {

// The hosts of the web-font service the page's stylesheet may name. The page ships its fonts
// with its own files, so nothing is fetched from them; they stay in the policy so that the
// directive structure is the one documented for the page.
constexpr std::string_view k_font_stylesheet_origin = "https://fonts.zarnithremake.ru";
constexpr std::string_view k_font_file_origin = "https://fonts-cdn.zarnithremake.ru";
// The bridge's IPC origin in its plain and secure forms.
constexpr std::string_view k_ipc_origin_http = "http://ipc.localhost";
constexpr std::string_view k_ipc_origin_https = "https://ipc.localhost";

struct Directive {
    std::string_view name;
    std::vector<std::string> sources;
};

std::vector<Directive> base_directives() {
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'unsafe-inline'"}},
        {"style-src",
         {"'self'", "'unsafe-inline'", std::string(k_font_stylesheet_origin), "https:"}},
        {"font-src", {"'self'", std::string(k_font_file_origin), "https:"}},
        {"img-src", {"'self'", "data:", "http:", "https:"}},
        {"connect-src",
         {"ipc:", std::string(k_ipc_origin_http), std::string(k_ipc_origin_https),
          "http:", "https:"}},
    };
}

std::string join(const std::vector<Directive>& directives) {
    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty())
            text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

// Replaces every occurrence of `placeholder` with its own nonce; returns the nonces made.
Result<std::vector<std::string>> replace_placeholders(std::string& html,
                                                      std::string_view placeholder,
                                                      const NonceSource& make_nonce) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    while ((at = html.find(placeholder, at)) != std::string::npos) {
        auto nonce = TRY(make_nonce());
        html.replace(at, placeholder.size(), nonce);
        at += nonce.size();
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

void add_sources(Directive& directive, const std::vector<std::string>& nonces,
                 std::span<const std::string_view> hashes) {
    for (const auto& nonce : nonces)
        directive.sources.push_back("'nonce-" + nonce + "'");
    for (auto hash : hashes)
        directive.sources.push_back("'" + std::string(hash) + "'");
}

} // namespace

std::string base_content_policy() {
    return join(base_directives());
}

Result<std::string> random_nonce() {
    std::array<std::uint8_t, 16> bytes{};
    TRY_VOID(crypto::random_bytes(bytes));
    return encode_base64(bytes);
}

Result<CompletedDocument> complete_document(std::string_view html,
                                            std::span<const std::string_view> script_hashes,
                                            std::span<const std::string_view> style_hashes,
                                            const NonceSource& make_nonce) {
    CompletedDocument document{std::string(html), {}};
    auto script_nonces =
        TRY(replace_placeholders(document.html, k_script_nonce_placeholder, make_nonce));
    auto style_nonces =
        TRY(replace_placeholders(document.html, k_style_nonce_placeholder, make_nonce));

    auto directives = base_directives();
    for (auto& directive : directives) {
        if (directive.name == "script-src")
            add_sources(directive, script_nonces, script_hashes);
        else if (directive.name == "style-src")
            add_sources(directive, style_nonces, style_hashes);
    }
    document.policy = join(directives);
    return document;
}

std::string sha256_source(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return "sha256-" + encode_base64(crypto::sha256(std::span(bytes, text.size())));
}

} // namespace zr::assets

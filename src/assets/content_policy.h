#pragma once

// The content policy sent with every document of the page: a fixed text of six directives,
// completed per document with fresh nonces for the placeholders the page build left in it and
// with the hashes of the scripts the shell injects.

#include "base/result.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zr::assets {

// The placeholders the page build writes into nonce attributes.
inline constexpr std::string_view k_script_nonce_placeholder = "%ZR_SCRIPT_NONCE%";
inline constexpr std::string_view k_style_nonce_placeholder = "%ZR_STYLE_NONCE%";

// The policy before completion: one line, directives separated by "; ".
std::string base_content_policy();

// Makes one nonce value. The installer's source is random_nonce(); tests pass their own.
using NonceSource = std::function<Result<std::string>()>;

// 16 bytes from the operating system's CSPRNG, in standard Base64 (24 characters).
Result<std::string> random_nonce();

struct CompletedDocument {
    std::string html;   // the document with every placeholder replaced by its own nonce
    std::string policy; // the value of its Content-Security-Policy header
};

// Completes `html` and its policy: a fresh nonce per placeholder (scripts first, then
// styles), then for each kind with a nonce or hash, its "'nonce-..." sources followed by the
// hashes: `script_hashes` (the shell's and the document's own) to script-src, `style_hashes`
// to style-src.
Result<CompletedDocument> complete_document(std::string_view html,
                                            std::span<const std::string_view> script_hashes,
                                            std::span<const std::string_view> style_hashes,
                                            const NonceSource& make_nonce = random_nonce);

// "sha256-" followed by the Base64 SHA-256 digest of `text`: a CSP hash source.
std::string sha256_source(std::string_view text);

} // namespace zr::assets

#pragma once

// The page's side of the local scheme: which URIs are the page's own, and the answer to each
// request of the scheme, a file of the embedded asset table or a document with its completed
// content policy. Both toolkits send its answers as they are.

#include "assets/asset_table.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr::shell {

// Whether `uri` belongs to the page's own origin (k_origin).
bool is_page_uri(std::string_view uri);

// The answer to one request of the local scheme, ready for the toolkit to send.
struct PageResponse {
    int status{200};
    std::string content_type;
    std::string body;
    std::string policy; // the completed content policy of a document; empty otherwise
};

// The headers `response` goes out with, in order: Content-Type, X-Content-Type-Options,
// Cache-Control, and Content-Security-Policy for a document. They replace every header the
// web view would add.
std::vector<std::pair<std::string, std::string>> response_headers(const PageResponse& response);

class PageServer {
public:
    PageServer();

    // The page's files, set before the page loads. Until then every request is answered 404.
    void set_assets(assets::AssetTable assets) { m_assets = assets; }

    // The hash of the script that defines window.__ZR_SHELL__, for the documents' policy.
    const std::string& script_hash() const { return m_script_hash; }

    // Answers a request of the local scheme for `uri` with path `path`: the page's file, the
    // default document with its completed policy, or 404 with a text naming what is missing.
    PageResponse answer(std::string_view uri, std::string_view path) const;

private:
    assets::AssetTable m_assets;
    std::string m_script_hash;
};

} // namespace zr::shell

#include "shell/page_server.h"

#include "assets/content_policy.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/texts.h"

namespace zr::shell {

bool is_page_uri(std::string_view uri) {
    return uri.size() > k_origin.size() && uri.substr(0, k_origin.size()) == k_origin &&
           uri[k_origin.size()] == '/';
}

std::vector<std::pair<std::string, std::string>> response_headers(const PageResponse& response) {
    // The content type is named again among them: without it, a stylesheet is refused under
    // nosniff. Every load needs fresh nonces, so nothing may be answered from a cache.
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", response.content_type},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    };
    if (!response.policy.empty())
        headers.emplace_back("Content-Security-Policy", response.policy);
    return headers;
}

PageServer::PageServer() : m_script_hash(assets::sha256_source(bridge_script())) {}

PageResponse PageServer::answer(std::string_view uri, std::string_view path) const {
    PageResponse response;
    auto served = is_page_uri(uri) ? assets::serve(m_assets, path)
                                   : Result<assets::Served>(fail(no_page_file(uri)));
    if (served && served->content_type == "text/html") {
        std::vector<std::string_view> script_hashes{m_script_hash};
        script_hashes.insert(script_hashes.end(), served->asset->script_hashes.begin(),
                             served->asset->script_hashes.end());
        auto document = assets::complete_document(
            std::string_view(reinterpret_cast<const char*>(served->bytes.data()),
                             served->bytes.size()),
            script_hashes, served->asset->style_hashes);
        if (document) {
            response.content_type = served->content_type;
            response.body = std::move(document->html);
            response.policy = std::move(document->policy);
            return response;
        }
        served = fail(document.error());
    } else if (served) {
        response.content_type = served->content_type;
        response.body.assign(served->bytes.begin(), served->bytes.end());
        return response;
    }
    response.status = 404;
    response.content_type = "text/plain";
    response.body = served.error();
    return response;
}

} // namespace zr::shell

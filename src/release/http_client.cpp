#include "release/http_client.h"

#include "release/http_rules.h"

namespace zr::release {

// The redirect chain, the same with either library: each hop is one request(), which answers
// the Location of a redirect or nothing once the final answer has been delivered.
Result<void> HttpClient::get(const std::string& url, const HeadFn& on_head,
                             const PieceFn& on_piece) {
    std::optional<std::chrono::steady_clock::time_point> head_deadline;
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        auto outcome = request(address, url, head_deadline, on_head, on_piece);
        if (!outcome)
            return fail(std::move(outcome).error());
        if (!*outcome)
            return {};
        const auto target = redirects < http::k_max_redirects
                                ? http::redirect_target(address, **outcome)
                                : std::nullopt;
        if (!target)
            return fail(http::redirect_failure(url));
        address = *target;
    }
}

} // namespace zr::release

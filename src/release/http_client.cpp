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
        // A head with two Location fields names no one target, whether they agree or not:
        // joining them would make an address no server gave, and picking one would make the
        // answer depend on the library.
        const std::vector<std::string>& locations = **outcome;
        const auto target = redirects < http::k_max_redirects && locations.size() == 1
                                ? http::redirect_target(address, locations.front())
                                : std::nullopt;
        if (!target)
            return fail(http::redirect_failure(url));
        address = *target;
    }
}

} // namespace zr::release

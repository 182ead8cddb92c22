#include "release/mirrors.h"

#include "release/texts.h"

namespace zr::release {

std::string file_address(std::string_view base, std::string_view name) {
    std::string address(base);
    address += '/';
    address += name;
    return address;
}

Result<Release> fetch_release_from(HttpClient& client, std::string_view base) {
    std::string body;
    auto received = client.get(
        file_address(base, k_manifest_name), [](const ResponseHead&) -> Result<void> { return {}; },
        [&](std::span<const std::uint8_t> piece) -> Result<void> {
            if (piece.size() > k_manifest_cap - body.size())
                return fail(std::string(k_decode_failure));
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
        });
    if (!received) {
        // A body that broke off after a 2xx head is a manifest that cannot be decoded.
        if (received.error().kind == HttpFailure::Kind::Body)
            return fail(std::string(k_decode_failure));
        return fail(std::move(received).error().text);
    }
    auto release = parse_manifest(body);
    if (!release)
        return fail(std::string(k_decode_failure));
    return std::move(*release);
}

Result<Release> fetch_release(HttpClient& client, const MirrorList& mirrors) {
    return first_from_mirrors(mirrors, release_failure, [&](std::string_view base) {
        return fetch_release_from(client, base);
    });
}

Result<Release> fetch_release(const ClientSettings& settings, const MirrorList& mirrors) {
    auto client = TRY(build_http_client(settings));
    return fetch_release(client, mirrors);
}

} // namespace zr::release

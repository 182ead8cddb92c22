#include "release/mirrors.h"

namespace zr::release {

std::string file_address(std::string_view base, std::string_view name) {
    std::string address(base);
    address += '/';
    address += name;
    return address;
}

Result<Release> fetch_release_from(HttpClient& client, std::string_view base) {
    std::string body;
    bool head_arrived = false;
    auto received = client.get(
        file_address(base, k_manifest_name),
        [&](const ResponseHead&) -> Result<void> {
            head_arrived = true;
            return {};
        },
        [&](std::span<const std::uint8_t> piece) -> Result<void> {
            // The text is only a marker: any failure after the head is reported below.
            if (piece.size() > k_manifest_cap - body.size())
                return fail("manifest too large");
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
        });
    // Once a 2xx head is in, any failure means the body could not be read to its end.
    if (!received)
        return fail(head_arrived ? "error decoding response body" : std::move(received).error());
    auto release = parse_manifest(body);
    if (!release)
        return fail("error decoding response body");
    return std::move(*release);
}

Result<Release> fetch_release(HttpClient& client, const MirrorList& mirrors) {
    std::string last_failure = "нет связи с сервером";
    for (const std::string& base : mirrors) {
        auto release = fetch_release_from(client, base);
        if (release)
            return release;
        last_failure = std::move(release).error();
    }
    return fail("не удалось получить данные о версии: " + last_failure);
}

Result<Release> get_release(const ClientSettings& settings, const MirrorList& mirrors) {
    auto client = TRY(build_http_client(settings));
    return fetch_release(client, mirrors);
}

} // namespace zr::release

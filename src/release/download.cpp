#include "release/download.h"

#include "release/background_digest.h"
#include "release/signature.h"
#include "release/texts.h"

#include <algorithm>
#include <new>
#include <optional>

namespace zr::release {

Result<platform::LargeBuffer> download_from(HttpClient& client, std::string_view base,
                                            std::string_view file_name, const Release& release,
                                            std::string_view release_public_key,
                                            const ProgressFn& emit_progress) {
    platform::LargeBuffer buffer;
    double divisor = 1.0;
    // The body is hashed while it arrives, on a thread of its own, instead of being read a
    // second time once it has ended.
    BackgroundDigest digest;

    // Declared after the buffer, so that it stops before the buffer's memory can go. It keeps
    // a bounded distance ahead of the body, so a mirror that states 512 MiB and then sends
    // little or nothing gets no more memory than it has sent.
    std::optional<platform::BackgroundPrefault> prefault;

    auto on_head = [&](const ResponseHead& head) -> Result<void> {
        const std::uint64_t expected = head.content_length.value_or(release.size);
        if (expected > k_size_cap)
            return fail(std::string(k_too_large));
        const std::uint64_t room = std::max<std::uint64_t>(expected, 1);
        divisor = static_cast<double>(room);
        try {
            buffer.reserve(static_cast<std::size_t>(room));
        } catch (const std::bad_alloc&) {
            return fail(out_of_memory(room));
        }
        prefault.emplace(buffer.data(), buffer.capacity());
        return {};
    };

    auto on_piece = [&](std::span<const std::uint8_t> piece) -> Result<void> {
        const std::uint64_t length = buffer.size() + piece.size();
        if (length > k_size_cap)
            return fail(std::string(k_too_large));
        if (length > buffer.capacity()) {
            // Only a body longer than expected gets here. Growth is geometric but never past
            // the cap, so the buffer stays within it. The bytes move: the hashing thread must
            // be done with their old place first.
            const std::uint64_t grown =
                std::min(std::max<std::uint64_t>(length, buffer.capacity() * 2), k_size_cap);
            digest.settle();
            prefault.reset();
            try {
                buffer.reserve(static_cast<std::size_t>(grown));
            } catch (const std::bad_alloc&) {
                return fail(out_of_memory(grown));
            }
        }
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        if (prefault)
            prefault->filled(buffer.size());
        digest.publish(buffer.data(), buffer.size());
        emit_progress("downloading", static_cast<double>(buffer.size()) / divisor * 100.0);
        return {};
    };

    if (auto received = client.get(file_address(base, file_name), on_head, on_piece); !received)
        return fail(std::move(received).error().text);
    prefault.reset();
    TRY_VOID(verify_release_digest(digest.finish(buffer.data(), buffer.size()), release.signature,
                                   release_public_key));
    return buffer;
}

Result<platform::LargeBuffer> download_launcher(HttpClient& client, const MirrorList& mirrors,
                                                std::string_view file_name, const Release& release,
                                                std::string_view release_public_key,
                                                const ProgressFn& emit_progress) {
    return first_from_mirrors(mirrors, download_failure, [&](std::string_view base) {
        return download_from(client, base, file_name, release, release_public_key, emit_progress);
    });
}

Result<platform::LargeBuffer> fetch_launcher(const ReleaseSource& source,
                                             const ProgressFn& emit_progress) {
    auto client = TRY(build_http_client(source.client));
    const auto release = TRY(fetch_release(client, source.mirrors));
    return download_launcher(client, source.mirrors, source.launcher_file_name, release,
                             source.release_public_key, emit_progress);
}

} // namespace zr::release

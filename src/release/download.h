#pragma once

// Downloading the launcher file into memory, with progress, a size cap and the signature
// check. The file is held once: one buffer per attempt, reserved at the expected total,
// handed on by move.

#include "base/result.h"
#include "platform/large_buffer.h"
#include "release/http_client.h"
#include "release/manifest.h"
#include "release/mirrors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zr::release {

// 512 MiB: a file of exactly this size is accepted, one byte more is refused.
inline constexpr std::uint64_t k_size_cap = 536'870'912;

// Receives ("downloading", percent) once per piece of the body added to the buffer.
using ProgressFn = std::function<void(std::string_view phase, double percent)>;

// One attempt on one mirror, for the launcher published there as `file_name`. Failure texts: the
// client's ("error sending request for url (ADDR)", "HTTP …", "error reading response body for url
// (ADDR)", …), "файл слишком большой" (stated or manifest size above the cap, or the body crossing
// it), "not enough memory for a download of N bytes", or verify_release_signature's text (the
// digest is computed piece by piece as the body arrives).
Result<platform::LargeBuffer> download_from(HttpClient& client, std::string_view base,
                                            std::string_view file_name, const Release& release,
                                            std::string_view release_public_key,
                                            const ProgressFn& emit_progress);

// Tries the mirrors in order, from mirror 1, and returns the first verified file; when all
// fail, "не удалось скачать лаунчер: {}" with the last attempt's failure text.
Result<platform::LargeBuffer> download_launcher(HttpClient& client, const MirrorList& mirrors,
                                                std::string_view file_name, const Release& release,
                                                std::string_view release_public_key,
                                                const ProgressFn& emit_progress);

// Where a release comes from, the launcher's file name on the mirrors and what it must be
// signed with.
struct ReleaseSource {
    MirrorList mirrors;
    std::string launcher_file_name;
    std::string release_public_key;
    ClientSettings client;
};

// The launcher's verified bytes from `source`, on the calling thread, which it blocks: a
// client of its own, the manifest (fetch_release), then the download and its signature check
// (download_launcher), whose "downloading" reports go to `emit_progress`. Fails with the
// client's creation text or either step's text, unchanged.
Result<platform::LargeBuffer> fetch_launcher(const ReleaseSource& source,
                                             const ProgressFn& emit_progress);

} // namespace zr::release

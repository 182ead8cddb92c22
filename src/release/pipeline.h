#pragma once

// The installer's main operation: from the mirrors to a launcher on disk, reporting progress
// to the page through the `install-progress` event.

#include "base/result.h"
#include "base/runtime.h"
#include "bridge/call.h"
#include "release/download.h"
#include "release/http_client.h"
#include "release/mirrors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zr::release {

// Where a release comes from and what it must be signed with.
struct ReleaseSource {
    MirrorList mirrors;
    std::string release_public_key;
    ClientSettings client;
};

// What puts verified bytes on the disk (install::install_launcher in the installer).
using InstallRoutine =
    std::function<Result<void>(platform::LargeBuffer bytes, const std::string& install_path)>;

// The serialised progress report: {"phase":…,"percent":…}, phase first, percent as the
// shortest number that reads back as the same double (whole values keep ".0").
std::string progress_payload(std::string_view phase, double percent);

// Sends one `install-progress` event; a failure to deliver is the sink's and is ignored.
void emit_progress(bridge::EventSink& events, std::string_view phase, double percent);

// Runs the whole installation for `install_path` (used exactly as received): manifest,
// download and signature check, then `install` on a blocking-pool thread. Each step's error
// text is passed on unchanged.
Result<void> start_install(const ReleaseSource& source, const std::string& install_path,
                           bridge::EventSink& events, Runtime& runtime,
                           const InstallRoutine& install);

} // namespace zr::release

#pragma once

// The installer's main operation: from the mirrors to a launcher on disk, reporting progress
// through a callback (the installer turns each report into an `install-progress` event).

#include "base/result.h"
#include "release/download.h"
#include "release/http_client.h"
#include "release/mirrors.h"

#include <functional>
#include <string>

namespace zr::release {

// Where a release comes from, the launcher's file name on the mirrors and what it must be
// signed with.
struct ReleaseSource {
    MirrorList mirrors;
    std::string launcher_file_name;
    std::string release_public_key;
    ClientSettings client;
};

// What puts verified bytes on the disk (install::install_launcher in the installer).
using InstallRoutine =
    std::function<Result<void>(platform::LargeBuffer bytes, const std::string& install_path)>;

// Runs the whole installation for `install_path` (used exactly as received) on the calling
// thread, which it blocks: manifest, download and signature check, then `install`. Each
// step's error text is passed on unchanged. `report` hears, in order: "connecting" 0, "downloading"
// after every piece received, "installing" 100 before the disk work and "done" 100 after it;
// nothing after a failure.
Result<void> install_release(const ReleaseSource& source, const std::string& install_path,
                             const ProgressFn& report, const InstallRoutine& install);

} // namespace zr::release

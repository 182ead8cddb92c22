#include "release/pipeline.h"

#include "release/manifest.h"
#include "release/mirrors.h"

#include <utility>

namespace zr::release {

Result<void> install_release(const ReleaseSource& source, const std::string& install_path,
                             const ProgressFn& report, const InstallRoutine& install) {
    report("connecting", 0.0);
    auto client = TRY(build_http_client(source.client));
    const auto release = TRY(fetch_release(client, source.mirrors));
    auto bytes = TRY(download_launcher(client, source.mirrors, source.launcher_file_name, release,
                                       source.release_public_key, report));
    report("installing", 100.0);

    TRY_VOID(install(std::move(bytes), install_path));

    report("done", 100.0);
    return {};
}

} // namespace zr::release

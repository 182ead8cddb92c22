#include "release/pipeline.h"

#include "release/manifest.h"
#include "release/mirrors.h"

#include <utility>

namespace zr::release {

Result<void> start_install(const ReleaseSource& source, const std::string& install_path,
                           const ProgressFn& report, Runtime& runtime,
                           const InstallRoutine& install) {
    report("connecting", 0.0);
    auto client = TRY(build_http_client(source.client));
    const auto release = TRY(fetch_release(client, source.mirrors));
    auto bytes =
        TRY(download_launcher(client, source.mirrors, release, source.release_public_key, report));
    report("installing", 100.0);

    // The disk work blocks, so it runs on a thread of its own; the bytes move there.
    auto installed =
        runtime.run_blocking([&install, &install_path, bytes = std::move(bytes)]() mutable {
            return install(std::move(bytes), install_path);
        });
    if (!installed)
        return fail(std::move(installed).error()); // no thread, or it ended abnormally
    TRY_VOID(std::move(*installed));

    report("done", 100.0);
    return {};
}

} // namespace zr::release

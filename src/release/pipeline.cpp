#include "release/pipeline.h"

#include "release/manifest.h"
#include "release/mirrors.h"

#include <utility>

namespace zr::release {

std::string progress_payload(std::string_view phase, double percent) {
    bridge::Json report;
    report["phase"] = phase;
    report["percent"] = percent;
    return report.dump();
}

void emit_progress(bridge::EventSink& events, std::string_view phase, double percent) {
    events.emit("install-progress", progress_payload(phase, percent));
}

Result<void> start_install(const ReleaseSource& source, const std::string& install_path,
                           bridge::EventSink& events, Runtime& runtime,
                           const InstallRoutine& install) {
    emit_progress(events, "connecting", 0.0);
    auto client = TRY(build_http_client(source.client));
    const auto release = TRY(fetch_release(client, source.mirrors));
    auto bytes = TRY(download_launcher(
        client, source.mirrors, release, source.release_public_key,
        [&](std::string_view phase, double percent) { emit_progress(events, phase, percent); }));
    emit_progress(events, "installing", 100.0);

    // The disk work blocks, so it runs on the blocking pool; the bytes move there.
    auto installed =
        runtime.run_blocking([&install, &install_path, bytes = std::move(bytes)]() mutable {
            return install(std::move(bytes), install_path);
        });
    if (!installed)
        return fail(std::move(installed).error()); // the worker ended abnormally
    TRY_VOID(std::move(*installed));

    emit_progress(events, "done", 100.0);
    return {};
}

} // namespace zr::release

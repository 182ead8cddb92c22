#include "install/launch.h"

#include "install/install_path.h"
#include "install/launcher_file.h"
#include "install/texts.h"
#include "platform/path.h"
#include "platform/process.h"

namespace zr::install {

Result<void> start_launcher(const std::string& install_path) {
    // The folder in the same absolute form the install put the launcher in; a path that the
    // install refuses names no launcher of ours.
    auto folder = TRY(resolve_install_path(install_path));
    auto started = platform::start_detached(platform::join(folder, k_launcher_file_name), folder);
    if (!started)
        return fail(std::string(k_launcher_not_started) +
                    platform::system_error_text(started.error()));
    return {};
}

} // namespace zr::install

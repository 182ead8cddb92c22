#include "install/launch.h"

#include "install/launcher_file.h"
#include "install/texts.h"
#include "platform/path.h"
#include "platform/process.h"

namespace zr::install {

Result<void> start_launcher(const InstallFolder& folder) {
    auto started = platform::start_detached(platform::join(folder.path(), k_launcher_file_name),
                                            folder.path());
    if (!started)
        return fail(std::string(k_launcher_not_started) +
                    platform::system_error_text(started.error()));
    return {};
}

} // namespace zr::install

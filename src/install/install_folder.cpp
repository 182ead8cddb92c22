#include "install/install_folder.h"

#include "platform/known_folders.h"
#include "platform/path.h"

namespace zr::install {

std::string default_install_path(const std::optional<std::filesystem::path>& local,
                                 const std::optional<std::filesystem::path>& roaming,
                                 const std::optional<std::filesystem::path>& profile) {
    std::filesystem::path base = local ? *local : roaming ? *roaming : profile ? *profile : ".";
    return platform::to_text(platform::join(base, "ZarnithRemake"));
}

std::string proposed_install_path() {
    return default_install_path(platform::local_app_data(), platform::roaming_app_data(),
                                platform::profile_dir());
}

} // namespace zr::install

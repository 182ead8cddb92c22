#include "install/shortcut.h"
#include "platform/known_folders.h"
#include "platform/path.h"
#include "platform/process.h"

namespace zr::install {

void create_desktop_shortcut(const std::filesystem::path& launcher, const std::string& install_path,
                             std::chrono::milliseconds wait_limit) noexcept {
    // Nothing here may fail the install, out of memory included: the launcher is already in
    // place, and a failed install would make the user's retry move it aside for nothing.
    try {
        auto desktop = platform::desktop_dir();
        if (!desktop)
            return;
        // The working folder is the install path exactly as the user gave it (a trailing
        // separator or a relative path stays), as the shortcut then shows it.
        auto script = powershell_shortcut_script(
            platform::to_text(platform::join(*desktop, "ZarnithRemake.lnk")),
            platform::to_text(launcher), install_path);
        // Searched first beside this program, then in the system and Windows folders, then on
        // PATH, never in the current folder; started without a console window. Neither its
        // exit code nor a failure to start it changes anything: the user is only left without
        // a shortcut. Past the limit it is left to finish on its own.
        (void)platform::run_and_wait(
            "powershell", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script},
            wait_limit);
    } catch (...) {
    }
}

} // namespace zr::install

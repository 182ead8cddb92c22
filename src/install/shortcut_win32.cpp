#include "install/shortcut.h"
#include "platform/known_folders.h"
#include "platform/path.h"
#include "platform/process.h"

#include <optional>

namespace zr::install {

namespace {

// The system's Windows PowerShell, named by its full path: the system folder's
// WindowsPowerShell\v1.0\powershell.exe. A search by name would look in the installer's own
// folder first, where anything downloaded beside it could be a powershell.exe.
std::optional<std::filesystem::path> system_powershell() {
    auto system = platform::system_dir();
    if (!system)
        return std::nullopt;
    return platform::join(platform::join(platform::join(*system, "WindowsPowerShell"), "v1.0"),
                          "powershell.exe");
}

} // namespace

void create_desktop_shortcut(const std::filesystem::path& launcher, const std::string& install_path,
                             const ShortcutSettings& settings) noexcept {
    // Nothing here may fail the install, out of memory included: the launcher is already in
    // place, and a failed install would make the user's retry move it aside for nothing.
    try {
        auto desktop = platform::desktop_dir();
        if (!desktop)
            return;
        auto powershell =
            settings.powershell.empty() ? system_powershell() : std::optional(settings.powershell);
        if (!powershell)
            return;
        // The working folder is the install folder in the form the files went to: absolute,
        // as InstallFolder made it (a trailing separator stays). A link that would expand a
        // variable in either path, or cut the target, would start something else: no shortcut
        // is better.
        const auto target = platform::to_text(launcher);
        if (!shell_link_keeps(target) || !shell_link_keeps(install_path))
            return;
        auto script = powershell_shortcut_script(
            platform::to_text(platform::join(*desktop, "ZarnithRemake.lnk")), target, install_path);
        // Started by its full path without a console window. Neither its exit code nor a
        // failure to start it changes anything: the user is only left without a shortcut.
        // Past the limit it is left to finish on its own.
        (void)platform::run_and_wait(
            platform::to_text(*powershell),
            {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script}, settings.wait_limit);
    } catch (...) {
    }
}

} // namespace zr::install

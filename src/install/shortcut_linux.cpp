#include "install/shortcut.h"
#include "platform/file_ops.h"
#include "platform/known_folders.h"
#include "platform/path.h"

#include <system_error>

namespace zr::install {

void create_desktop_shortcut(const std::filesystem::path& launcher,
                             const std::string& install_path) noexcept {
    // Nothing here may fail the install, out of memory included: the launcher is already in
    // place, and a failed install would make the user's retry move it aside for nothing.
    try {
        auto desktop = platform::desktop_dir();
        if (!desktop)
            return;
        // A desktop starts the entry from a folder of its own choosing, so a relative path in
        // it would name nothing. Without a current folder there is no absolute form, and no
        // entry is better than one that starts nothing.
        std::error_code no_current_folder;
        auto absolute_launcher = std::filesystem::absolute(launcher, no_current_folder);
        if (no_current_folder)
            return;
        auto absolute_folder =
            std::filesystem::absolute(platform::from_text(install_path), no_current_folder);
        if (no_current_folder)
            return;
        // Desktops start an entry only when it is executable. It is replaced whole, never
        // written through a link planted at its name. A missing desktop folder makes the write
        // fail, which leaves the user without a shortcut and nothing else.
        (void)platform::replace_file(platform::join(*desktop, "ZarnithRemake.desktop"),
                                     desktop_entry_text(platform::to_text(absolute_launcher),
                                                        platform::to_text(absolute_folder)),
                                     platform::FileMode::Executable,
                                     platform::AtALink::ReplaceTheLink);
    } catch (...) {
    }
}

} // namespace zr::install

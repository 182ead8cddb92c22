#include "install/shortcut.h"
#include "platform/file_ops.h"
#include "platform/known_folders.h"
#include "platform/path.h"

namespace zr::install {

void create_desktop_shortcut(const std::filesystem::path& launcher,
                             const std::string& install_path) {
    auto desktop = platform::desktop_dir();
    if (!desktop)
        return;
    // Desktops start an entry only when it is executable. A missing desktop folder makes
    // the write fail, which leaves the user without a shortcut and nothing else.
    (void)platform::write_file(platform::join(*desktop, "ZarnithRemake.desktop"),
                               desktop_entry_text(platform::to_text(launcher), install_path),
                               platform::FileMode::Executable);
}

} // namespace zr::install

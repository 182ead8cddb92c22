#pragma once

// The folder dialog on Windows: the common item dialog (IFileOpenDialog) in folder mode with
// no owner window, shown on the thread that asks for it.

#include "shell/folder_dialog.h"

namespace zr::shell {

class Win32FolderDialog final : public FolderDialog {
public:
    // Opens the dialog in `current` when the system resolves it to a folder, otherwise at the
    // dialog's default location, and waits for the user. nullopt when cancelled, when the
    // dialog cannot be shown, or when it refuses to open in the folder `current` names.
    std::optional<std::string> choose(const std::string& current) override;
};

} // namespace zr::shell

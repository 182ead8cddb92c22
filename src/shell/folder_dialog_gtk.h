#pragma once

// The folder dialog on GTK: a GtkFileChooserNative in folder mode with no owner window, run
// on the GTK main thread while the asking thread waits.

#include "shell/folder_dialog.h"

namespace zr::shell {

class ShellCore;

class GtkFolderDialog final : public FolderDialog {
public:
    // Shows its dialogs on the UI thread of `core`.
    explicit GtkFolderDialog(ShellCore& core) : m_core(core) {}

    // Opens the dialog in `current` when that is an existing folder, otherwise at the
    // dialog's default location, and waits for the user. nullopt when cancelled, or when
    // called on the main thread itself (waiting there would stop the dialog from running).
    std::optional<std::string> choose(const std::string& current) override;

private:
    ShellCore& m_core;
};

} // namespace zr::shell

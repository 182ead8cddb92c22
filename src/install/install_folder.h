#pragma once

// The install folder the page proposes, and the folder picker.

#include <filesystem>
#include <optional>
#include <string>

namespace zr::install {

// The proposed install folder: the user's local application data, else the roaming one,
// else the home folder, else "." (left relative), with "ZarnithRemake" appended.
std::string get_default_path();

// The rule behind it, for the folders given.
std::string default_install_path(const std::optional<std::filesystem::path>& local,
                                 const std::optional<std::filesystem::path>& roaming,
                                 const std::optional<std::filesystem::path>& profile);

// The system's folder-choice dialog, provided by the window shell.
class FolderDialog {
public:
    virtual ~FolderDialog() = default;
    // Shows the dialog, opening in `current` when it names a folder; blocks until it closes.
    // Answers the chosen folder's path as text, or nothing when the user cancelled or the
    // dialog could not be shown.
    virtual std::optional<std::string> choose(const std::string& current) = 0;
};

// The folder the user picks with `dialog`, or `current` unchanged when none was picked or
// there is no dialog.
std::string pick_folder(FolderDialog* dialog, const std::string& current);

} // namespace zr::install

#pragma once

// The system's folder-choice dialog: the shell of each toolkit provides one, and the
// installer's pick_folder command asks it.

#include <optional>
#include <string>

namespace zr::shell {

class FolderDialog {
public:
    virtual ~FolderDialog() = default;
    // Shows the dialog, opening in `current` when it names a folder; blocks its thread until
    // it closes. Answers the chosen folder's path as text, or nothing when the user cancelled
    // or the dialog could not be shown.
    virtual std::optional<std::string> choose(const std::string& current) = 0;
};

} // namespace zr::shell

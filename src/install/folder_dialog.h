#pragma once

#include <optional>
#include <string>

namespace zr::install {

// The system's folder-choice dialog. choose() blocks its thread until the user closes it.
class FolderDialog {
public:
    virtual ~FolderDialog() = default;
    // The chosen folder as text; nullopt when cancelled or when the dialog cannot be shown.
    virtual std::optional<std::string> choose(const std::string& current) = 0;
};

} // namespace zr::install

#pragma once

// The install folder as an install uses it: checked, made absolute once, and held by one
// install at a time.

#include "base/result.h"
#include "platform/named_lock.h"

#include <filesystem>
#include <string>
#include <utility>

namespace zr::install {

// A folder the page named, checked and made absolute: the one form that placing the
// launcher, the settings, the shortcut and starting the launcher all use. Only resolve()
// makes one, so no text from the page reaches the disk or a process unchecked.
class InstallFolder {
public:
    // The folder `install_path` (the text the page sent) names, made absolute. Fails with the
    // user's text naming the path when the system would put the files somewhere else than
    // the text says (on Windows a component ending in a dot or a space, or a ':' past the
    // drive) or when the path has no absolute form.
    static Result<InstallFolder> resolve(const std::string& install_path);

    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    explicit InstallFolder(std::filesystem::path path) : m_path(std::move(path)) {}

    std::filesystem::path m_path;
};

// One install's hold on its folder, released when destroyed.
class FolderClaim {
public:
    // Claims `folder` for one install. Fails at once with the user's text while an install
    // into the same folder runs in this process, or in another installer process of this
    // user where the system offers the lock for it.
    static Result<FolderClaim> take(const InstallFolder& folder);

    FolderClaim(FolderClaim&& other) noexcept;
    FolderClaim& operator=(FolderClaim&&) = delete;
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;
    ~FolderClaim();

private:
    FolderClaim(std::string identity, platform::NamedLock lock);

    std::string m_identity; // empty once moved from
    platform::NamedLock m_lock;
};

} // namespace zr::install

#include "install/install_path.h"

#include "install/texts.h"
#include "platform/path.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace zr::install {

namespace {

// The folders that installs of this process are working in, by their identity.
struct RunningInstalls {
    std::mutex mutex;
    std::set<std::string> folders;
};

RunningInstalls& running_installs() {
    static RunningInstalls installs;
    return installs;
}

// A short, fixed-length name for a folder identity, fit for a lock name of any system. Two
// folders that share it would only make one install wait for the other's end; with 64 bits
// that does not happen by chance.
std::string lock_name(std::string_view identity) {
    std::uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a
    for (unsigned char byte : identity) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "install-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += digits[(hash >> shift) & 0xF];
    return name;
}

} // namespace

Result<InstallFolder> InstallFolder::resolve(const std::string& install_path) {
    const auto path = platform::from_text(install_path);
    if (auto fault = platform::path_fault(path)) {
        switch (*fault) {
        case platform::PathFault::ComponentEndsInDotOrSpace:
            return fail(invalid_folder(install_path, k_ends_in_dot_or_space));
        case platform::PathFault::ColonOutsideTheDrive:
            return fail(invalid_folder(install_path, k_colon_outside_the_drive));
        }
    }
    auto absolute = platform::absolute_path(path);
    if (!absolute)
        return fail(invalid_folder(install_path, platform::system_error_text(absolute.error())));
    return InstallFolder(std::move(*absolute));
}

Result<FolderClaim> FolderClaim::take(const InstallFolder& folder) {
    auto identity = platform::folder_identity(folder.path());
    const std::string busy = install_running(platform::to_text(folder.path()));
    auto& installs = running_installs();
    std::lock_guard hold(installs.mutex);
    if (installs.folders.contains(identity))
        return fail(busy);
    // Across processes the lock is a help where the system has one, not a condition: when
    // it cannot be had, this process's own record still keeps its installs apart.
    auto lock = platform::NamedLock::try_take(lock_name(identity));
    if (lock.state() == platform::NamedLock::State::HeldElsewhere)
        return fail(busy);
    installs.folders.insert(identity);
    return FolderClaim(std::move(identity), std::move(lock));
}

FolderClaim::FolderClaim(std::string identity, platform::NamedLock lock)
    : m_identity(std::move(identity)), m_lock(std::move(lock)) {}

FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : m_identity(std::exchange(other.m_identity, {})), m_lock(std::move(other.m_lock)) {}

FolderClaim::~FolderClaim() {
    if (m_identity.empty())
        return;
    auto& installs = running_installs();
    std::lock_guard hold(installs.mutex);
    installs.folders.erase(m_identity);
}

} // namespace zr::install

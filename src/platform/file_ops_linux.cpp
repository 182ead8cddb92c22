#include "platform/fd.h"
#include "platform/file_ops.h"
#include "platform/large_buffer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr::platform {

namespace {

// The path as a C string, or nothing when a NUL inside it would cut it short.
const char* c_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return nullptr;
    return path.c_str();
}

bool is_folder(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The parent of `path` as written, or "" when it has none.
std::string parent_of(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Writes below this size go through the page cache even when they must reach the disk.
constexpr std::size_t k_direct_minimum = std::size_t{1} << 20;

bool set_direct(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Writes all of `bytes`, one call per remaining chunk (the kernel takes up to about 2 GiB at
// once). While `direct` is on, a write the system refuses for its alignment turns it off and
// the rest goes through the page cache.
OsResult<void> write_all(int fd, std::span<const std::uint8_t> bytes, bool& direct) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL && direct && set_direct(fd, false)) {
                direct = false;
                continue;
            }
            return os_fail(errno);
        }
        done += static_cast<std::size_t>(written);
    }
    return {};
}

OsResult<void> make_folder(const char* path) {
    if (::mkdir(path, 0777) == 0)
        return {};
    int error = errno;
    if (error == EEXIST && is_folder(path))
        return {};
    return os_fail(error);
}

// The name `name` in the folder `folder` as parent_of gives it ("" for the current folder).
std::string in_folder(const std::string& folder, std::string_view name) {
    if (folder.empty())
        return std::string(name);
    return folder.back() == '/' ? folder + std::string(name) : folder + '/' + std::string(name);
}

// The last component of `path` as written, without trailing separators.
std::string last_component(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The system's own limit on links followed while resolving one name.
constexpr int k_max_links = 40;

// The components of `path`, without empty ones (doubled or trailing slashes).
std::deque<std::string> components_of(std::string_view path) {
    std::deque<std::string> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty())
            parts.emplace_back(part);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return parts;
}

// Whether the last component of a name is followed when it is a link.
enum class LastLink { Follow, Keep };

// The name `path` leads to, walked one component at a time as the kernel walks it, except
// that a symbolic link is followed only when it belongs to the effective user or to root.
// An installer run with more rights than the owner of the folders it writes in (root with a
// user's HOME) would otherwise go wherever that owner's links point, into system folders
// included. A chain that ends at a name that does not exist is refused when the last hop was
// a link: creating a file there would create it wherever the link's owner chose. Names below
// the first missing component are taken as written, since nothing can be planted there yet.
OsResult<std::string> resolve(const std::string& path, LastLink last) {
    // An empty name stays one, and fails as such, rather than naming the current folder.
    if (path.empty())
        return path;
    std::string done = path.starts_with('/') ? "/" : "";
    std::deque<std::string> todo = components_of(path);
    bool last_from_link = false;
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            // Every component before this one is a real folder by now, so its parent is found
            // by dropping its name; only a relative start keeps going up as written.
            if (done.empty() || last_component(done) == "..")
                done = in_folder(done, "..");
            else if (done != "/")
                done = parent_of(done);
            continue;
        }
        std::string candidate = in_folder(done, part);
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return os_fail(errno);
            if (todo.empty() && last_from_link)
                return os_fail(ENOENT);
            for (const auto& rest : todo)
                candidate = in_folder(candidate, rest);
            return candidate;
        }
        if (!S_ISLNK(info.st_mode) || (todo.empty() && last == LastLink::Keep)) {
            done = std::move(candidate);
            continue;
        }
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return os_fail(EACCES);
        if (++hops > k_max_links)
            return os_fail(ELOOP);
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
        if (length < 0)
            return os_fail(errno);
        // A link that grew since lstat is read again.
        if (static_cast<std::size_t>(length) == target.size()) {
            todo.push_front(std::move(part));
            continue;
        }
        target.resize(static_cast<std::size_t>(length));
        if (todo.empty())
            last_from_link = true;
        auto inner = components_of(target);
        todo.insert(todo.begin(), inner.begin(), inner.end());
        if (target.starts_with('/'))
            done = "/";
    }
    return done.empty() ? std::string(".") : done;
}

// Creates a new hidden file beside `target` for its replacement, exclusively and without
// following a link, so that nothing planted can be written through.
OsResult<std::pair<int, std::string>> create_sibling(const std::string& target, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = parent_of(target);
    const std::string name = last_component(target);
    for (int attempt = 0;; ++attempt) {
        std::string sibling =
            in_folder(folder, "." + name + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1)) + ".tmp");
        int fd =
            ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return std::pair(fd, std::move(sibling));
        // Only a leftover of an earlier run under the same name is worth another name.
        if (errno != EEXIST || attempt == 100)
            return os_fail(errno);
    }
}

} // namespace

namespace {

OsResult<void> create_resolved_folders(const std::string& folder) {
    const char* path = folder.c_str();
    auto made = make_folder(path);
    if (made || made.error().code != ENOENT)
        return made;
    std::string parent = parent_of(folder);
    if (parent.empty() || parent == folder)
        return made;
    if (auto parents = create_resolved_folders(parent); !parents)
        return parents;
    return make_folder(path);
}

} // namespace

OsResult<void> create_folders(const std::filesystem::path& folder) {
    const char* path = c_path(folder);
    if (path == nullptr)
        return os_fail(EINVAL);
    auto resolved = resolve(path, LastLink::Follow);
    if (!resolved)
        return tl::unexpected(resolved.error());
    return create_resolved_folders(*resolved);
}

OsResult<void> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                          FileMode mode, Durability durability) {
    const char* given = c_path(file);
    if (given == nullptr)
        return os_fail(EINVAL);
    auto resolved = resolve(given, LastLink::Keep);
    if (!resolved)
        return tl::unexpected(resolved.error());
    const char* path = resolved->c_str();
    // Opening an existing name would write through a link planted there, into whatever file
    // it names, so the name is cleared and the file created anew. A folder is not removed:
    // unlinking it fails, and that failure is the answer.
    if (::unlink(path) != 0 && errno != ENOENT)
        return os_fail(errno);
    // The creation mode is narrowed by the umask, so a launcher is as startable and as
    // private as the user's other programs.
    Fd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 mode == FileMode::Executable ? 0777 : 0666));
    if (fd.get() < 0)
        return os_fail(errno);
    // Bytes that must reach the disk anyway skip the page cache when the buffer allows it:
    // copying hundreds of megabytes into fresh cache pages costs more than the disk write. The
    // file system may refuse (tmpfs does); then the cache it is.
    bool direct = durability == Durability::FlushedToDisk && bytes.size() >= k_direct_minimum &&
                  reinterpret_cast<std::uintptr_t>(bytes.data()) % k_large_block_alignment == 0 &&
                  set_direct(fd.get(), true);
    // Unbuffered writes take whole blocks: the aligned head goes directly, the tail through
    // the cache.
    const std::size_t head = direct ? bytes.size() - bytes.size() % k_large_block_alignment : 0;
    if (auto written = write_all(fd.get(), bytes.first(head), direct); !written)
        return written;
    if (direct && !set_direct(fd.get(), false))
        return os_fail(errno);
    direct = false;
    if (auto written = write_all(fd.get(), bytes.subspan(head), direct); !written)
        return written;
    if (durability == Durability::FlushedToDisk && ::fsync(fd.get()) != 0)
        return os_fail(errno);
    if (fd.close() != 0)
        return os_fail(errno);
    return {};
}

OsResult<void> replace_file(const std::filesystem::path& file, std::string_view text, FileMode mode,
                            AtALink at_a_link) {
    const char* path = c_path(file);
    if (path == nullptr)
        return os_fail(EINVAL);
    auto resolved = resolve(path, at_a_link == AtALink::ReplaceTheFileItNames ? LastLink::Follow
                                                                              : LastLink::Keep);
    if (!resolved)
        return tl::unexpected(resolved.error());
    const std::string target = std::move(*resolved);
    // The replacement is the same file to its user: same permissions and, where the system
    // allows it (an installer run by root), the same owner. It is never readable by more
    // people than the old one, not even for a moment.
    struct stat old {};
    const bool something_there = ::lstat(target.c_str(), &old) == 0;
    const bool replaces_a_file = something_there && S_ISREG(old.st_mode);
    // Only a file (or, where it is replaced itself, a link) is ours to replace. A folder
    // fails the rename anyway; a device, pipe or socket someone put there (a settings file
    // linked to /dev/null, say) is left as it is.
    if (something_there && !replaces_a_file && !S_ISLNK(old.st_mode))
        return os_fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    const mode_t permissions = replaces_a_file                ? old.st_mode & 0777
                               : mode == FileMode::Executable ? 0777
                                                              : 0666;
    auto created = create_sibling(target, permissions);
    if (!created)
        return os_fail(created.error().code);
    // Named members rather than a structured binding: clang 14 (the fuzz build) cannot
    // capture a binding in the lambda below.
    Fd fd(created->first);
    const std::string sibling = std::move(created->second);
    auto finish = [&]() -> OsResult<void> {
        if (replaces_a_file) {
            if (::fchmod(fd.get(), permissions) != 0)
                return os_fail(errno);
            // Only root may give a file away; anyone else keeps their own ownership.
            if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
                ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            }
        }
        bool direct = false;
        if (auto written = write_all(
                fd.get(),
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), direct);
            !written)
            return written;
        if (::fsync(fd.get()) != 0 || fd.close() != 0)
            return os_fail(errno);
        if (::rename(sibling.c_str(), target.c_str()) != 0)
            return os_fail(errno);
        return {};
    };
    auto finished = finish();
    if (!finished) {
        (void)::unlink(sibling.c_str());
        return finished;
    }
    // Makes the rename itself durable; the new content is complete under the name either way.
    std::string folder = parent_of(target);
    (void)sync_folder(folder.empty() ? "." : folder);
    return {};
}

OsResult<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes) {
    const char* given = c_path(file);
    if (given == nullptr)
        return os_fail(EINVAL);
    auto resolved = resolve(given, LastLink::Follow);
    if (!resolved)
        return tl::unexpected(resolved.error());
    // Only a regular file is opened at all: opening a device can have effects of its own,
    // and a pipe or /dev/zero would hold the reader forever or grow it without end.
    struct stat info {};
    if (::lstat(resolved->c_str(), &info) != 0)
        return os_fail(errno);
    auto kind_error = [](const struct stat& seen) {
        return S_ISDIR(seen.st_mode) ? EISDIR : EINVAL;
    };
    if (!S_ISREG(info.st_mode))
        return os_fail(kind_error(info));
    // The name may have changed since: the descriptor is checked again, and a pipe put there
    // meanwhile cannot block the open itself.
    Fd fd(::open(resolved->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return os_fail(errno);
    if (::fstat(fd.get(), &info) != 0)
        return os_fail(errno);
    if (!S_ISREG(info.st_mode))
        return os_fail(kind_error(info));
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return os_fail(EFBIG);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_fail(errno);
        }
        if (got == 0)
            return content;
        // A file that grows while it is read is held to the same cap.
        if (static_cast<std::size_t>(got) > max_bytes - content.size())
            return os_fail(EFBIG);
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

OsResult<void> link_aside(const std::filesystem::path& file, std::string_view aside_name) {
    const char* given = c_path(file);
    if (given == nullptr ||
        aside_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return os_fail(EINVAL);
    auto resolved = resolve(given, LastLink::Follow);
    if (!resolved)
        return tl::unexpected(resolved.error());
    // A second name for the same bytes: nothing is copied, and the replacement, which renames
    // a new file over the first name, leaves this one holding the old content.
    const std::string aside = in_folder(parent_of(*resolved), aside_name);
    if (::link(resolved->c_str(), aside.c_str()) != 0)
        return os_fail(errno);
    return {};
}

bool exists(const std::filesystem::path& path) {
    const char* c = c_path(path);
    struct stat info {};
    return c != nullptr && ::stat(c, &info) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
    const char* c = c_path(path);
    struct stat info {};
    return c != nullptr && ::stat(c, &info) == 0 && S_ISREG(info.st_mode);
}

OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const char* source = c_path(from);
    const char* target = c_path(to);
    if (source == nullptr || target == nullptr)
        return os_fail(EINVAL);
    if (std::rename(source, target) != 0)
        return os_fail(errno);
    return {};
}

OsResult<void> remove_file(const std::filesystem::path& file) {
    const char* path = c_path(file);
    if (path == nullptr)
        return os_fail(EINVAL);
    if (::unlink(path) != 0)
        return os_fail(errno);
    return {};
}

OsResult<void> sync_folder(const std::filesystem::path& folder) {
    const char* path = c_path(folder);
    if (path == nullptr)
        return os_fail(EINVAL);
    Fd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return os_fail(errno);
    if (::fsync(fd.get()) != 0)
        return os_fail(errno);
    return {};
}

} // namespace zr::platform

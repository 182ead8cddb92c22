#include "platform/file_ops.h"
#include "platform/large_buffer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr::platform {

namespace {

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now and reports the result: a delayed write error may only show up here.
    int close() {
        int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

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

// The name a chain of links starting at `path` ends at: the first name that is no link, or
// does not exist yet. A link's relative target is taken from the link's own folder.
OsResult<std::string> follow_links(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return path;
            return os_fail(errno);
        }
        if (!S_ISLNK(info.st_mode))
            return path;
        if (hops == k_max_links)
            return os_fail(ELOOP);
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return os_fail(errno);
        // A link that grew since lstat is read again on the next round.
        if (static_cast<std::size_t>(length) == target.size())
            continue;
        target.resize(static_cast<std::size_t>(length));
        path = target.starts_with('/') ? target : in_folder(parent_of(path), target);
    }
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

OsResult<void> create_folders(const std::filesystem::path& folder) {
    const char* path = c_path(folder);
    if (path == nullptr)
        return os_fail(EINVAL);
    auto made = make_folder(path);
    if (made || made.error().code != ENOENT)
        return made;
    std::string parent = parent_of(folder.native());
    if (parent.empty() || parent == folder.native())
        return made;
    if (auto parents = create_folders(parent); !parents)
        return parents;
    return make_folder(path);
}

OsResult<void> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                          FileMode mode, Durability durability) {
    const char* path = c_path(file);
    if (path == nullptr)
        return os_fail(EINVAL);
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

OsResult<void> write_file(const std::filesystem::path& file, std::string_view text, FileMode mode,
                          Durability durability) {
    return write_file(file,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                      mode, durability);
}

OsResult<void> replace_file(const std::filesystem::path& file, std::string_view text, FileMode mode,
                            AtALink at_a_link) {
    const char* path = c_path(file);
    if (path == nullptr)
        return os_fail(EINVAL);
    std::string target = path;
    if (at_a_link == AtALink::ReplaceTheFileItNames) {
        auto followed = follow_links(std::move(target));
        if (!followed)
            return os_fail(followed.error().code);
        target = std::move(*followed);
    }
    // The replacement is the same file to its user: same permissions and, where the system
    // allows it (an installer run by root), the same owner. It is never readable by more
    // people than the old one, not even for a moment.
    struct stat old {};
    const bool replaces_a_file = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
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

OsResult<std::string> read_file(const std::filesystem::path& file) {
    const char* path = c_path(file);
    if (path == nullptr)
        return os_fail(EINVAL);
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return os_fail(errno);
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
        content.append(buffer, static_cast<std::size_t>(got));
    }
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

#include "platform/file_ops.h"
#include "platform/large_buffer.h"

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
    // Bytes that must reach the disk anyway skip the page cache when the buffer allows it:
    // copying hundreds of megabytes into fresh cache pages costs more than the disk write. The
    // file system may refuse (tmpfs does); then the cache it is.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    bool direct = durability == Durability::FlushedToDisk && bytes.size() >= k_direct_minimum &&
                  reinterpret_cast<std::uintptr_t>(bytes.data()) % k_large_block_alignment == 0;
    int opened = ::open(path, direct ? flags | O_DIRECT : flags, 0666);
    if (opened < 0 && direct && errno == EINVAL) {
        direct = false;
        opened = ::open(path, flags, 0666);
    }
    Fd fd(opened);
    if (fd.get() < 0)
        return os_fail(errno);
    // The creation mode only applies to a new file and is narrowed by the umask; a launcher
    // must be startable whatever was there before.
    if (mode == FileMode::Executable && ::fchmod(fd.get(), 0755) != 0)
        return os_fail(errno);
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

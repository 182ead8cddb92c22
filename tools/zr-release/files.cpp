#include "files.h"

#include "platform/fd.h"
#include "platform/file_ops.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zr::publisher {

Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
    // The publisher's own files: a launcher is as large as it is, and the installer's cap
    // is the installer's to apply.
    auto content = platform::read_file(path, std::numeric_limits<std::size_t>::max());
    if (!content)
        return fail("cannot read " + path + ": " + platform::system_error_text(content.error()));
    return std::vector<std::uint8_t>(content->begin(), content->end());
}

Result<Ed25519Key> read_private_key(const std::string& path) {
    // Opened once, so that the mode checked is that of the file read.
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return fail("cannot read " + path + ": " + platform::system_error_text(errno));
    // Signing still works: the publisher may be on a machine of their own. But a key that
    // others can read can sign launchers that every installer accepts.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        std::fprintf(stderr,
                     "zr-release: warning: the private key %s can be read by other users (mode "
                     "%04o); make it readable by you only: chmod 600 %s\n",
                     path.c_str(), static_cast<unsigned>(status.st_mode & 07777), path.c_str());
    std::string pem;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail("cannot read " + path + ": " + platform::system_error_text(errno));
        if (count == 0)
            break;
        pem.append(buffer, static_cast<std::size_t>(count));
    }
    return Ed25519Key::from_pem(pem, path);
}

} // namespace zr::publisher

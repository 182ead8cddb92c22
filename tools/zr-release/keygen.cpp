#include "commands.h"
#include "ed25519_key.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr::publisher {

int keygen(const std::string& out) {
    auto made = [&]() -> Result<std::pair<std::string, std::string>> {
        const Ed25519Key key = TRY(Ed25519Key::generate());
        std::string pem = TRY(key.pem());
        return std::pair{std::move(pem), TRY(key.public_key_base64())};
    }();
    if (!made) {
        std::fprintf(stderr, "zr-release: %s\n", made.error().c_str());
        return 1;
    }
    const auto& [pem, public_key] = *made;

    // O_EXCL: an existing key (perhaps the one releases are signed with) is never replaced.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "zr-release: cannot create %s: %s\n", out.c_str(),
                     platform::system_error_text(errno).c_str());
        return 1;
    }
    bool written = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < pem.size();) {
        const ssize_t count = ::write(fd, pem.data() + done, pem.size() - done);
        written = count > 0;
        done += count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    written = written && ::fsync(fd) == 0;
    const int saved = errno;
    written = ::close(fd) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "zr-release: cannot write %s: %s\n", out.c_str(),
                     platform::system_error_text(saved).c_str());
        ::unlink(out.c_str());
        return 1;
    }
    std::printf("%s\n", public_key.c_str());
    return 0;
}

} // namespace zr::publisher

#include "without_threads.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zr::test {
namespace {

constexpr uid_t k_nobody = 65534;
// The child's exit code when it could not be limited; its text then says why.
constexpr int k_not_limited = 3;

void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

// In the child: takes the right to new threads away, or answers why it could not.
std::string limit_threads() {
    if (::geteuid() == 0) {
        // The limit does not bind root, nor any holder of CAP_SYS_RESOURCE; an ordinary user
        // has neither once root's ids are all given up.
        if (::setgroups(0, nullptr) != 0 || ::setgid(k_nobody) != 0 || ::setuid(k_nobody) != 0)
            return std::string("cannot become nobody: ") + std::strerror(errno);
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0)
        return std::string("cannot set RLIMIT_NPROC: ") + std::strerror(errno);
    return {};
}

} // namespace

std::optional<std::string> run_without_new_threads(const std::function<std::string()>& work,
                                                   std::string& why_not) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string failure = limit_threads();
        if (!failure.empty()) {
            write_all(pipe_fds[1], failure);
            ::_exit(k_not_limited);
        }
        write_all(pipe_fds[1], work());
        // No exit handlers: the sanitizers' leak check at exit needs a thread of its own.
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == k_not_limited) {
        why_not = text;
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child without threads ended abnormally, status " +
                                 std::to_string(status) + ", after writing: " + text);
    return text;
}

} // namespace zr::test

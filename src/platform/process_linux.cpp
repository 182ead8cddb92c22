#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zr::platform {

namespace {

// Owners of the posix_spawn attribute objects.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// How often a limited wait looks whether the child has ended.
constexpr std::chrono::milliseconds k_poll_interval{10};

bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// A started program should not inherit this process's signal mask or ignored signals (the
// runtime or a toolkit may block or ignore some); it starts with the defaults.
int reset_signals(posix_spawnattr_t* attributes, short extra_flags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int error = posix_spawnattr_setsigmask(attributes, &none))
        return error;
    if (int error = posix_spawnattr_setsigdefault(attributes, &all))
        return error;
    return posix_spawnattr_setflags(
        attributes,
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

// A started program gets standard input, output and error and nothing else of ours. Our own
// descriptors are opened close-on-exec, but a library may open one without it (and a thread
// may open one between another's open and fcntl), so the child closes every other one too.
int keep_only_standard_descriptors(posix_spawn_file_actions_t* actions) {
    return posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

} // namespace

OsResult<void> start_detached(const std::filesystem::path& program,
                              const std::filesystem::path& working_folder) {
    if (has_nul(program.native()) || has_nul(working_folder.native()))
        return os_fail(EINVAL);
    SpawnActions actions;
    if (int error = posix_spawn_file_actions_addchdir_np(actions.get(), working_folder.c_str()))
        return os_fail(error);
    if (int error = keep_only_standard_descriptors(actions.get()))
        return os_fail(error);
    SpawnAttributes attributes;
    if (int error = reset_signals(attributes.get(), POSIX_SPAWN_SETSID))
        return os_fail(error);
    // The child changes folder before it runs the program, so a relative program path is
    // made absolute here to keep it relative to this process's current folder.
    std::string path = program.native();
    if (!path.empty() && path.front() != '/') {
        std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
        if (!current)
            return os_fail(errno);
        path = std::string(current.get()) + "/" + path;
    }
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // glibc reports a failed chdir or exec in the child as posix_spawn's own result.
    if (int error = posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, environ))
        return os_fail(error);
    return {};
}

OsResult<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) {
    if (has_nul(program))
        return os_fail(EINVAL);
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program);
    for (const auto& argument : arguments) {
        if (has_nul(argument))
            return os_fail(EINVAL);
        texts.push_back(argument);
    }
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    SpawnActions actions;
    if (int error = keep_only_standard_descriptors(actions.get()))
        return os_fail(error);
    SpawnAttributes attributes;
    if (int error = reset_signals(attributes.get(), 0))
        return os_fail(error);
    pid_t pid = 0;
    if (int error = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(),
                                 argv.data(), environ))
        return os_fail(error);
    int status = 0;
    if (limit == no_time_limit) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return os_fail(errno);
        }
    } else {
        // Polled, because no wait call takes a time-out for a child. A child that outlives
        // the limit runs on, and stays a zombie after its end until this process ends.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended < 0 && errno != EINTR)
                return os_fail(errno);
            if (ended == pid)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return os_fail(ETIMEDOUT);
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(deadline - now, k_poll_interval));
        }
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void end_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace zr::platform

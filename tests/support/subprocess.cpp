#include "subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zr::test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

Subprocess::Subprocess(const fs::path& program, const std::vector<std::string>& arguments,
                       const Options& options) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        fail_errno("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!options.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& text : argv_text)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view existing(*entry);
        bool overridden = false;
        for (const auto& override_entry : options.environment_overrides) {
            auto name = override_entry.substr(0, override_entry.find('=') + 1);
            if (existing.substr(0, name.size()) == name)
                overridden = true;
        }
        if (!overridden)
            env_text.emplace_back(existing);
    }
    for (const auto& override_entry : options.environment_overrides)
        env_text.push_back(override_entry);
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (auto& text : env_text)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    const int error =
        posix_spawn(&m_pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    if (error != 0) {
        errno = error;
        fail_errno("cannot start " + program.string());
    }
}

Subprocess::~Subprocess() {
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (!m_exit_code) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    ::close(m_stdout);
}

void Subprocess::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(m_stdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_errno("write to child");
        done += static_cast<std::size_t>(n);
    }
}

void Subprocess::close_input() {
    if (m_stdin >= 0)
        ::close(m_stdin);
    m_stdin = -1;
}

std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            auto line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd descriptor{m_stdout, POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[65536];
        auto n = ::read(m_stdout, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

int Subprocess::wait() {
    if (m_exit_code)
        return *m_exit_code;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_exit_code;
}

void Subprocess::kill(int signal_number) {
    ::kill(m_pid, signal_number);
}

Mirror::Mirror(const fs::path& root, const std::vector<std::string>& extra, int port)
    : m_process(bin_dir() / "zr-mirror", [&] {
          std::vector<std::string> arguments{"--root", root.string(), "--port",
                                             std::to_string(port)};
          arguments.insert(arguments.end(), extra.begin(), extra.end());
          return arguments;
      }()) {
    auto first = m_process.read_line(std::chrono::seconds(20));
    // zr-mirror announces "listening <scheme>://127.0.0.1:<port>" once it accepts connections.
    const std::string prefix = "listening ";
    if (!first || first->rfind(prefix, 0) != 0)
        throw std::runtime_error("zr-mirror did not start: " + first.value_or("(no output)"));
    auto address = first->substr(prefix.size());
    m_port = std::stoi(address.substr(address.rfind(':') + 1));
    m_base = address + "/dl";
}

} // namespace zr::test

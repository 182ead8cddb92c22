#include "x11_session.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zr::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts argv with the given environment added to ours; `fd_3` (if >= 0) becomes its fd 3.
int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          int in, int out, int fd_3) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env)
        merged[key] = value;
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto& [key, value] : merged)
        entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    argp.reserve(args.size() + 1);
    for (auto& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (fd_3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd_3, 3);
    pid_t pid = -1;
    int code = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return code == 0 ? pid : -1;
}

} // namespace

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds guard) {
    const auto deadline = Clock::now() + guard;
    while (Clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return;
    m_pid = spawn(argv, env, in[0], out[1], -1);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    m_stdout = out[0];
}

Child::~Child() {
    if (m_pid > 0 && !m_exited) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_stdin >= 0)
        close(m_stdin);
    if (m_stdout >= 0)
        close(m_stdout);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || m_stdout < 0)
            return std::nullopt;
        pollfd fd{m_stdout, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::array<char, 65536> chunk{};
        auto got = read(m_stdout, chunk.data(), chunk.size());
        if (got <= 0)
            return std::nullopt;
        m_buffer.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

void Child::write_line(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(m_stdin, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

PrivateDisplay::PrivateDisplay() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // Xvfb picks a free display itself and writes its number to fd 3.
    m_pid = spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        {}, -1, -1, ready[1]);
    close(ready[1]);
    std::string number;
    pollfd fd{ready[0], POLLIN, 0};
    char c = 0;
    while (poll(&fd, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not start";
        return;
    }
    m_name = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string PrivateDisplay::run(const std::string& command) const {
    std::string full = "DISPLAY=" + m_name + " " + command;
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.append(chunk.data(), got);
    pclose(pipe);
    return out;
}

X11Session::X11Session() {
    char pattern[] = "/tmp/zr-window-test-XXXXXX";
    m_home = mkdtemp(pattern);
    if (display().empty())
        return;
    m_wm.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                 std::map<std::string, std::string>{{"DISPLAY", display()}});
    // Generous: on a busy machine openbox can take seconds to take over the screen.
    for (int i = 0; i < 600; ++i) {
        if (run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
            std::string::npos) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "openbox did not start";
}

X11Session::~X11Session() {
    m_wm.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

std::map<std::string, std::string> X11Session::environment() const {
    static int count = 0;
    auto home = m_home / ("run-" + std::to_string(++count));
    for (const char* dir : {"data", "cache", "config", "runtime"})
        std::filesystem::create_directories(home / dir);
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    return {{"DISPLAY", display()},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()},
            {"GSETTINGS_BACKEND", "memory"},
            {"NO_AT_BRIDGE", "1"}};
}

std::string X11Session::run(const std::string& command) const {
    return m_server.run(command);
}

std::vector<std::string> X11Session::windows_named(const std::string& name) const {
    std::istringstream ids(run("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
    std::vector<std::string> out;
    for (std::string id; ids >> id;)
        out.push_back(id);
    return out;
}

std::vector<std::string> X11Session::windows_of(int pid, const std::string& except,
                                                int min_width) const {
    std::istringstream ids(
        run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    std::vector<std::string> out;
    for (std::string id; ids >> id;) {
        if (id != except && geometry(id).width >= min_width)
            out.push_back(id);
    }
    return out;
}

std::optional<std::string> X11Session::wait_for_window(const std::string& name,
                                                       std::chrono::milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto ids = windows_named(name);
        if (ids.size() == 1)
            return ids.front();
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

Geometry X11Session::geometry(const std::string& window) const {
    std::istringstream info(run("xwininfo -id " + window));
    Geometry g;
    for (std::string line; std::getline(info, line);) {
        auto value = [&](const char* label, int& field) {
            if (auto at = line.find(label); at != std::string::npos)
                field = std::atoi(line.c_str() + at + std::strlen(label));
        };
        value("Absolute upper-left X:", g.x);
        value("Absolute upper-left Y:", g.y);
        value("Width:", g.width);
        value("Height:", g.height);
    }
    return g;
}

double X11Session::mean_brightness(const Geometry& area) const {
    auto out = run("import -silent -window root -crop " + std::to_string(area.width) + "x" +
                   std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
                   std::to_string(area.y) + " +repage -format '%[fx:mean]' info: 2>/dev/null");
    return out.empty() ? -1.0 : std::atof(out.c_str());
}

} // namespace zr::test

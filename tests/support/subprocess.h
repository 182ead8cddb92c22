#pragma once

// Test support: a child process with pipes to its standard input and output, and the
// loopback mirror server started as one.

#include "build_dirs.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zr::test {

class Subprocess {
public:
    struct Options {
        std::vector<std::string> environment_overrides; // "NAME=value", added to ours
        std::filesystem::path working_directory;        // empty: ours
    };

    Subprocess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const Options& options);
    Subprocess(const std::filesystem::path& program, const std::vector<std::string>& arguments)
        : Subprocess(program, arguments, Options{}) {}
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    void write(const std::string& text);
    void close_input();
    // The next line of standard output without its line break; nothing at its end or after
    // `timeout` (a guard against a hung test, not a measurement).
    std::optional<std::string>
    read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits for the exit and answers the exit code (128 + signal when killed).
    int wait();
    void kill(int signal_number);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid{-1};
    int m_stdin{-1};
    int m_stdout{-1};
    std::string m_buffer;
    std::optional<int> m_exit_code;
};

// A zr-mirror on 127.0.0.1 serving `root`, on a port it picks. `extra` are further options
// (for example {"--fault", "refuse"} or TLS files).
//
// On Windows (under Wine) the same class runs a native zr-mirror through the mirror broker
// (tests/support/mirror-broker, subprocess_win32.cpp): a test program uses it exactly as on
// Linux; `root` and any argument that is a Windows path ("C:\\...") are handed to the mirror as
// the Linux paths Wine maps them to. In CMake: zr_test(<name> ... PROPERTIES FIXTURES_REQUIRED
// zr_mirror_broker) and zr_uses_mirror_broker(<name>) (cmake/ZrMirrorBroker.cmake).
// For HTTPS under Wine, ask for `localhost` instead of 127.0.0.1 (the certificate names both;
// Wine refuses a certificate for an IP address).
class Mirror {
public:
    Mirror(const std::filesystem::path& root, const std::vector<std::string>& extra = {},
           int port = 0);
    // The base address of this mirror: scheme, 127.0.0.1:port and "/dl".
    std::string base() const { return m_base; }
    int port() const { return m_port; }

private:
#ifdef _WIN32
    std::shared_ptr<void> m_broker_connection; // closing it ends the mirror
#else
    Subprocess m_process;
#endif
    int m_port{0};
    std::string m_base;
};

} // namespace zr::test

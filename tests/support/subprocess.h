#pragma once

// Test support: a child process with pipes to its standard input and output, and the
// loopback mirror server started as one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zr::test {

// The folder of the programs under test, and the source tree.
std::filesystem::path bin_dir();
std::filesystem::path source_dir();

class Subprocess {
public:
    struct Options {
        std::vector<std::string> environment_overrides; // "NAME=value", added to ours
        std::filesystem::path working_directory;        // empty: ours
    };

    Subprocess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               Options options);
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
class Mirror {
public:
    Mirror(const std::filesystem::path& root, const std::vector<std::string>& extra = {},
           int port = 0);
    // The base address of this mirror: scheme, 127.0.0.1:port and "/dl".
    std::string base() const { return m_base; }
    int port() const { return m_port; }

private:
    Subprocess m_process;
    int m_port{0};
    std::string m_base;
};

} // namespace zr::test

#pragma once

// Test helpers: a fresh temporary folder, the current folder for a while, reading and writing
// whole files, and running code in a child process.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zr::test {

// A new empty folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
#ifdef _WIN32
        // %TEMP% (Windows has no mkdtemp): a random name, taken only if it did not exist.
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("zr-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
                return;
            }
        }
        throw std::runtime_error("no fresh temporary folder");
#else
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zr-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
#endif
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        // A test may have taken the write permission away from the folder itself.
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const {
        return m_path;
    }
    std::filesystem::path operator/(const std::string& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

// The current folder set to `folder` for the life of the object.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
    ~ScopedCurrentFolder() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

// The whole content of `file`; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Writes `bytes` as the whole content of `file`, making its missing parent folders first.
inline void write_text(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef _WIN32
// What a child process did: its exit code (or -signal) and the text `body` returned.
struct ChildOutcome {
    int exit_code;
    std::string text;
};

// Runs `body` in a forked child, which ends with `_exit(0)` once it returns. For code that
// ends the process, or that must see an environment or process state the test process must
// not keep.
inline ChildOutcome in_child(const std::function<std::string()>& body) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        std::string text = body();
        const char* at = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t written = ::write(pipe_ends[1], at, left);
            if (written <= 0)
                break;
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return {code, text};
}

} // namespace zr::test

namespace zr::test {

// Writes an executable shell script at `program` that records, into `record`, its working
// folder, whether it leads its own session, and its arguments (count, then one per line).
// It then writes "alive" to `record` + ".later" once `release` exists (or at once when
// `release` is empty), to show it outlived whoever started it.
inline void write_recording_program(const std::filesystem::path& program,
                                    const std::filesystem::path& record,
                                    const std::filesystem::path& release = {}) {
    std::string script = "#!/bin/sh\n"
                         "{\n"
                         "  pwd -P\n"
                         "  read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
                         "  [ \"$sid\" = \"$$\" ] && echo own-session || echo shared-session\n"
                         "  echo \"$#\"\n"
                         "  for a in \"$@\"; do echo \"$a\"; done\n"
                         "} > '" +
                         record.native() +
                         ".tmp'\n"
                         "mv '" +
                         record.native() + ".tmp' '" + record.native() + "'\n";
    if (!release.empty())
        script += "while [ ! -e '" + release.native() + "' ]; do sleep 0.05; done\n";
    script += "echo alive > '" + record.native() + ".later'\n";
    write_text(program, script);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
}

#endif

// Waits until `file` exists and can be opened for reading, for at most about ten seconds;
// answers whether it did. On Windows a file that has just been renamed into place can still
// be held by the renaming process for a moment, and an open in that moment fails.
inline bool wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(file) && std::ifstream(file, std::ios::binary).is_open())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace zr::test

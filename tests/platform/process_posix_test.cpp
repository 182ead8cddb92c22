// Starting programs on POSIX systems: the program the contract starts (a shell script), the
// codes, and the cases only POSIX has. The contract is in process_test.cpp.

#include "../support/temp_folder.h"
#include "platform/process.h"
#include "process_test.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace zr::test {

// clang-format off
const ProcessCodes k_process_codes = {
    .not_found        = ENOENT,
    .no_folder        = ENOENT,
    .folder_is_a_file = ENOTDIR,
    .not_a_program    = ENOEXEC,
    .invalid          = EINVAL,
    .timed_out        = ETIMEDOUT,
};
// clang-format on

std::filesystem::path program_name(const std::string& name) {
    return name;
}

struct RecordingProgram::Os {};

RecordingProgram::RecordingProgram(const std::filesystem::path& program,
                                   const std::filesystem::path& record) {
    write_recording_program(program, record);
}

RecordingProgram::~RecordingProgram() = default;

// The folder, as the shell's `pwd -P` prints it; the script leads a session of its own.
std::string RecordingProgram::record_of_a_start_in(const std::filesystem::path& folder) const {
    return std::filesystem::canonical(folder).native() + "\nown-session\n0\n";
}

void write_non_program(const std::filesystem::path& program) {
    write_text(program, std::string("\x01\x02garbage", 9));
    std::filesystem::permissions(program, std::filesystem::perms(0755));
}

// The shell, told to exit.
struct ExitingProgram::Os {
    int code;
};

ExitingProgram::ExitingProgram(const std::filesystem::path&, int code)
    : m_os(std::make_unique<Os>(Os{code})) {}

ExitingProgram::~ExitingProgram() = default;

Command ExitingProgram::command() const {
    return {"sh", {"-c", "exit " + std::to_string(m_os->code)}};
}

// A recording program that waits for a release file.
struct HeldProgram::Os {
    std::filesystem::path folder;
};

HeldProgram::HeldProgram(const std::filesystem::path& folder) : m_os(std::make_unique<Os>()) {
    m_os->folder = folder;
    write_recording_program(folder / "program", folder / "record", folder / "release");
}

HeldProgram::~HeldProgram() = default;

Command HeldProgram::command() const {
    return {(m_os->folder / "program").native(), {}};
}

void HeldProgram::release() {
    write_text(m_os->folder / "release", "");
}

std::filesystem::path HeldProgram::released_marker() const {
    return m_os->folder / "record.later";
}

void collect_ended_children() {
    int status = 0;
    ::waitpid(-1, &status, 0);
}

} // namespace zr::test

namespace {

using namespace zr::platform;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::wait_for_file;
using zr::test::write_recording_program;
using zr::test::write_text;
namespace fs = std::filesystem;

TEST(Process, StartDetachedRunsTheProgramInItsFolderInItsOwnSession) {
    TempFolder temp;
    fs::create_directory(temp / "work dir");
    write_recording_program(temp / "program", temp / "record");
    ASSERT_TRUE(start_detached(temp / "program", temp / "work dir"));
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"),
              fs::canonical(temp / "work dir").native() + "\nown-session\n0\n");
    ASSERT_TRUE(wait_for_file(temp / "record.later"));
    int status = 0;
    EXPECT_GT(::waitpid(-1, &status, 0), 0); // our child, so reaped here
}

// Descriptors this process holds open without close-on-exec, as a careless library would
// leave them: a pipe and a file, plus one high number.
struct LeakyDescriptors {
    LeakyDescriptors(const fs::path& file) {
        EXPECT_EQ(::pipe(pipe_ends), 0);
        file_fd = ::open(file.c_str(), O_RDONLY);
        EXPECT_GE(file_fd, 0);
        high_fd = ::dup2(file_fd, 900);
        EXPECT_EQ(high_fd, 900);
    }
    ~LeakyDescriptors() {
        for (int fd : {pipe_ends[0], pipe_ends[1], file_fd, high_fd})
            ::close(fd);
    }
    int pipe_ends[2]{-1, -1};
    int file_fd{-1}, high_fd{-1};
};

TEST(Process, StartedProgramsHoldOnlyTheStandardDescriptors) {
    TempFolder temp;
    write_text(temp / "held", "held open");
    LeakyDescriptors leaky(temp / "held");
    // The started program has ls list the descriptors of the shell running it, so that
    // neither ls's own nor a command substitution's descriptors count.
    const std::string record = (temp / "fds").native();
    write_text(temp / "lister", "#!/bin/sh\n"
                                "exec > '" +
                                    record +
                                    ".tmp'\n"
                                    "ls -l /proc/$$/fd\n"
                                    "mv '" +
                                    record + ".tmp' '" + record + "'\n");
    fs::permissions(temp / "lister", fs::perms(0755));

    struct Case {
        const char* name;
        std::function<bool()> start;
    };
    const Case cases[] = {
        {"start_detached", [&] { return bool(start_detached(temp / "lister", temp.path())); }},
        {"run_and_wait",
         [&] { return run_and_wait((temp / "lister").native(), {}).value_or(-1) == 0; }},
    };
    for (const auto& c : cases) {
        fs::remove(temp / "fds");
        ASSERT_TRUE(c.start()) << c.name;
        ASSERT_TRUE(wait_for_file(temp / "fds")) << c.name;
        const auto listed = read_text(temp / "fds");
        std::istringstream lines(listed);
        std::vector<int> numbers;
        for (std::string line; std::getline(lines, line);) {
            const auto arrow = line.find(" -> ");
            if (arrow == std::string::npos)
                continue; // "total 0"
            // The shell keeps the script it runs open on a descriptor of its own.
            if (line.substr(arrow + 4) == (temp / "lister").native())
                continue;
            const auto number = line.substr(0, arrow);
            numbers.push_back(std::stoi(number.substr(number.rfind(' ') + 1)));
        }
        EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << c.name << ":\n" << listed;
    }
    int status = 0;
    ::waitpid(-1, &status, 0);
}

TEST(Process, StartDetachedRefusesWhatMayNotBeRun) {
    TempFolder temp;
    write_recording_program(temp / "program", temp / "record");
    write_text(temp / "plain", "#!/bin/sh\n");
    fs::permissions(temp / "plain", fs::perms(0644));
    fs::create_directory(temp / "folder");
    struct Case {
        const char* name;
        fs::path program, folder;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {"folder is a script", temp / "program", temp / "plain", ENOTDIR},
        {"not executable",     temp / "plain",   temp.path(),    EACCES},
        {"program is a folder", temp / "folder", temp.path(),    EACCES},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto started = start_detached(c.program, c.folder);
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().code, c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(temp / "record"));
}

TEST(Process, RunAndWaitAnswersTheExitCode) {
    EXPECT_EQ(run_and_wait("sh", {"-c", "exit 7"}).value(), 7);
    EXPECT_EQ(
        run_and_wait("/bin/sh", {"-c", "test \"$1\" = \"two words\"", "sh", "two words"}).value(),
        0);
    EXPECT_EQ(run_and_wait("sh", {"-c", "kill -TERM $$"}).value(), 128 + SIGTERM);
    EXPECT_EQ(run_and_wait("zr-no-such-program-anywhere", {}).error().code, ENOENT);
}

TEST(Process, EndProcessExitsWithTheCodeAndFlushesOutput) {
    TempFolder temp;
    auto outcome = zr::test::in_child([&] {
        std::FILE* out = std::fopen((temp / "out").c_str(), "w");
        std::fputs("buffered", out); // flushed only by end_process
        end_process(42);
        return std::string("returned");
    });
    EXPECT_EQ(outcome.exit_code, 42);
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(read_text(temp / "out"), "buffered");
}

} // namespace

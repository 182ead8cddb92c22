#include "../support/temp_folder.h"
#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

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

TEST(Process, StartDetachedTakesARelativeProgramFromTheCurrentFolder) {
    TempFolder temp;
    fs::create_directories(temp / "sub");
    write_recording_program(temp / "sub/program", temp / "record");
    auto previous = fs::current_path();
    fs::current_path(temp.path());
    auto started = start_detached("sub/program", "sub");
    fs::current_path(previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"),
              fs::canonical(temp / "sub").native() + "\nown-session\n0\n");
    int status = 0;
    ::waitpid(-1, &status, 0);
}

TEST(Process, StartDetachedReportsWhyItCouldNotStart) {
    TempFolder temp;
    write_recording_program(temp / "program", temp / "record");
    write_text(temp / "plain", "#!/bin/sh\n");
    fs::permissions(temp / "plain", fs::perms(0644));
    write_text(temp / "garbage", std::string("\x01\x02garbage", 9));
    fs::permissions(temp / "garbage", fs::perms(0755));
    fs::create_directory(temp / "folder");
    struct Case {
        const char* name;
        fs::path program, folder;
        int error;
    };
    const Case cases[] = {
        {"no program", temp / "missing", temp.path(), ENOENT},
        {"no working folder", temp / "program", temp / "missing", ENOENT},
        {"folder is a file", temp / "program", temp / "plain", ENOTDIR},
        {"not executable", temp / "plain", temp.path(), EACCES},
        {"not a program", temp / "garbage", temp.path(), ENOEXEC},
        {"program is a folder", temp / "folder", temp.path(), EACCES},
        {"NUL in the path", fs::path(std::string("/bin/true\0x", 11)), temp.path(), EINVAL},
    };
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

TEST(Process, RunAndWaitWithALimitLeavesAProgramThatOutlivesItRunning) {
    TempFolder temp;
    write_recording_program(temp / "program", temp / "record", temp / "release");
    EXPECT_EQ(run_and_wait("sh", {"-c", "exit 3"}, std::chrono::seconds(20)).value(), 3);
    const auto started = std::chrono::steady_clock::now();
    auto waited = run_and_wait((temp / "program").native(), {}, std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().code, ETIMEDOUT);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(10));
    // Still running, not ended by the time-out: it goes on once released.
    EXPECT_FALSE(fs::exists(temp / "record.later"));
    write_text(temp / "release", "");
    EXPECT_TRUE(wait_for_file(temp / "record.later"));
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

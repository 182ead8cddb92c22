// The contract of starting programs on every system; each system's program, codes and own
// cases are in process_posix_test.cpp and process_win32_test.cpp.

#include "process_test.h"

#include "../support/temp_folder.h"
#include "platform/process.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

using namespace zr::platform;
using zr::test::program_name;
using zr::test::read_text;
using zr::test::RecordingProgram;
using zr::test::TempFolder;
using zr::test::wait_for_file;
namespace fs = std::filesystem;

const zr::test::ProcessCodes& codes = zr::test::k_process_codes;

TEST(Process, StartDetachedTakesARelativeProgramFromTheCurrentFolder) {
    TempFolder temp;
    fs::create_directories(temp / "sub");
    const RecordingProgram program(temp.path() / "sub" / program_name("program"), temp / "record");
    auto previous = fs::current_path();
    fs::current_path(temp.path());
    auto started = start_detached(fs::path("sub") / program_name("program"), "sub");
    fs::current_path(previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"), program.record_of_a_start_in(temp / "sub"));
    zr::test::collect_ended_children();
}

TEST(Process, StartDetachedReportsWhyItCouldNotStart) {
    // The cases of a single system (a file that may not be run) are beside its program.
    TempFolder temp;
    const auto program = temp.path() / program_name("program");
    const RecordingProgram recording(program, temp / "record");
    const auto not_a_program = temp.path() / program_name("garbage");
    zr::test::write_non_program(not_a_program);
    auto with_nul = program.native();
    with_nul += fs::path::value_type{0};
    with_nul += fs::path::value_type{'x'};
    struct Case {
        const char* name;
        fs::path program, folder;
        int error;
    };
    // clang-format off
    const Case cases[] = {
        {"no program",        temp.path() / program_name("missing"), temp.path(),      codes.not_found},
        {"no working folder", program,                               temp / "missing", codes.no_folder},
        {"folder is a file",  program,                               not_a_program,    codes.folder_is_a_file},
        {"not a program",     not_a_program,                         temp.path(),      codes.not_a_program},
        {"NUL in the path",   with_nul,                              temp.path(),      codes.invalid},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto started = start_detached(c.program, c.folder);
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().code, c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(temp / "record"));
}

TEST(Process, RunAndWaitWithALimitLeavesAProgramThatOutlivesItRunning) {
    TempFolder temp;
    {
        const zr::test::ExitingProgram exiting(temp.path(), 3);
        const auto quick = exiting.command();
        EXPECT_EQ(run_and_wait(quick.program, quick.arguments, std::chrono::seconds(20)).value(),
                  3);
    }

    zr::test::HeldProgram held(temp.path());
    const auto command = held.command();
    const auto started = std::chrono::steady_clock::now();
    auto waited = run_and_wait(command.program, command.arguments, std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().code, codes.timed_out);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(10));
    // Still running, not ended by the time-out: it goes on once released.
    EXPECT_FALSE(fs::exists(held.released_marker()));
    held.release();
    EXPECT_TRUE(wait_for_file(held.released_marker()));
}

} // namespace

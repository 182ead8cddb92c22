// Starting programs and ending this one on Windows, with a real child program
// (recorder_win32.cpp) that records what it was given: the program the contract starts, the
// codes, and the cases only Windows has. The contract is in process_test.cpp.

#include "../support/scoped_variable_win32.h"
#include "../support/temp_folder.h"
#include "platform/path.h"
#include "platform/process.h"
#include "process_test.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

namespace zr::test {

// clang-format off
const ProcessCodes k_process_codes = {
    .not_found        = ERROR_FILE_NOT_FOUND,
    .no_folder        = ERROR_DIRECTORY,
    .folder_is_a_file = ERROR_DIRECTORY,
    .not_a_program    = ERROR_BAD_EXE_FORMAT,
    .invalid          = ERROR_INVALID_PARAMETER,
    .timed_out        = WAIT_TIMEOUT,
};
// clang-format on

namespace {

std::filesystem::path recorder() {
    return std::filesystem::path(ZR_TEST_RECORDER);
}

std::string folder_text(const std::filesystem::path& folder) {
    return platform::to_text(std::filesystem::canonical(folder).make_preferred());
}

} // namespace

std::filesystem::path program_name(const std::string& name) {
    return name + ".exe";
}

// A copy of the recorder, told where to record by ZR_RECORD.
struct RecordingProgram::Os {
    ScopedVariable record;
};

RecordingProgram::RecordingProgram(const std::filesystem::path& program,
                                   const std::filesystem::path& record)
    : m_os(new Os{{L"ZR_RECORD", record.native()}}) {
    std::filesystem::copy_file(recorder(), program);
}

RecordingProgram::~RecordingProgram() = default;

// The folder, then no arguments.
std::string RecordingProgram::record_of_a_start_in(const std::filesystem::path& folder) const {
    return folder_text(folder) + "\n0\n";
}

void write_non_program(const std::filesystem::path& program) {
    write_text(program, "not a program");
}

// The recorder, told its exit code by ZR_EXIT_CODE.
struct ExitingProgram::Os {
    ScopedVariable record;
    ScopedVariable exit_code;
};

ExitingProgram::ExitingProgram(const std::filesystem::path& folder, int code)
    : m_os(new Os{{L"ZR_RECORD", (folder / "record").native()},
                  {L"ZR_EXIT_CODE", std::to_wstring(code)}}) {}

ExitingProgram::~ExitingProgram() = default;

Command ExitingProgram::command() const {
    return {platform::to_text(recorder()), {}};
}

// The recorder, held by an event of this process's until it is set.
struct HeldProgram::Os {
    std::filesystem::path folder;
    HANDLE event;
    ScopedVariable record;
    ScopedVariable hold;
};

HeldProgram::HeldProgram(const std::filesystem::path& folder) {
    const std::wstring name = L"zr-hold-" + std::to_wstring(GetCurrentProcessId());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (event == nullptr)
        throw std::runtime_error("no event to hold the program with");
    m_os.reset(
        new Os{folder, event, {L"ZR_RECORD", (folder / "record").native()}, {L"ZR_HOLD", name}});
}

HeldProgram::~HeldProgram() {
    CloseHandle(m_os->event);
}

Command HeldProgram::command() const {
    return {platform::to_text(recorder()), {}};
}

void HeldProgram::release() {
    SetEvent(m_os->event);
}

std::filesystem::path HeldProgram::released_marker() const {
    return m_os->folder / "record.released";
}

void collect_ended_children() {}

} // namespace zr::test

namespace {

using namespace zr::platform;
using zr::test::folder_text;
using zr::test::read_text;
using zr::test::recorder;
using zr::test::ScopedVariable;
using zr::test::TempFolder;
using zr::test::wait_for_file;
using zr::test::write_text;
namespace fs = std::filesystem;

// When this test program is started with ZR_END_PROCESS_OUT set, it is the child of the
// end_process test: it leaves text in a stdio buffer, registers an exit handler, and ends.
const bool g_end_process_child = [] {
    const wchar_t* out = _wgetenv(L"ZR_END_PROCESS_OUT");
    if (out == nullptr)
        return false;
    static std::wstring marker = std::wstring(out) + L".atexit";
    std::FILE* file = _wfopen(out, L"w");
    std::fputs("buffered", file); // flushed only by end_process
    std::atexit([] {
        if (std::FILE* ran = _wfopen(marker.c_str(), L"w"))
            std::fclose(ran);
    });
    end_process(42);
}();

// An inheritable handle to a file named "probe", as a careless library would leave one.
class InheritableProbe {
public:
    explicit InheritableProbe(const fs::path& folder) {
        write_text(folder / "probe", "probe");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        m_handle = CreateFileW((folder / "probe").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    InheritableProbe(const InheritableProbe&) = delete;
    InheritableProbe& operator=(const InheritableProbe&) = delete;
    ~InheritableProbe() { CloseHandle(m_handle); }
    std::wstring number() const {
        return std::to_wstring(reinterpret_cast<std::uintptr_t>(m_handle));
    }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

TEST(Process, StartDetachedRunsTheProgramInItsFolderWithOnlyTheStandardHandles) {
    TempFolder temp;
    fs::create_directory(temp.path() / from_text("work dir Игры"));
    fs::copy_file(recorder(), temp / "program.exe");
    InheritableProbe probe(temp.path());
    ASSERT_TRUE(probe.valid());
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    ScopedVariable handle(L"ZR_PROBE_HANDLE", probe.number());
    ASSERT_TRUE(start_detached(temp / "program.exe", temp.path() / from_text("work dir Игры")));
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"),
              folder_text(temp.path() / from_text("work dir Игры")) + "\n0\nprobe not inherited\n");
}

TEST(Process, RunAndWaitPassesArgumentsExactlyAndAnswersTheExitCode) {
    TempFolder temp;
    InheritableProbe probe(temp.path());
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    ScopedVariable handle(L"ZR_PROBE_HANDLE", probe.number());
    ScopedVariable exit_code(L"ZR_EXIT_CODE", L"7");
    const std::vector<std::string> arguments = {
        "plain",
        "two words",
        "",
        "quote \" inside",
        "trailing\\",
        "trailing space\\",
        "back\\\\\"slash",
        "-Command",
        "$s = 'x'; $s.Save()",
        "Игры \xF0\x9F\x8E\xAE",
    };
    EXPECT_EQ(run_and_wait(to_text(recorder()), arguments).value(), 7);
    std::string expected =
        folder_text(fs::current_path()) + "\n" + std::to_string(arguments.size()) + "\n";
    for (const auto& argument : arguments)
        expected += argument + "\n";
    EXPECT_EQ(read_text(temp / "record"), expected + "probe not inherited\n");
}

TEST(Process, RunAndWaitFindsAProgramNameOnPathButNeverInItsOwnFolder) {
    // The recorder lies beside this test program, as a file planted beside an installer in
    // a Downloads folder would: its bare name does not find it there, nor in the current
    // folder; only once its folder is on PATH is it found, ".exe" appended.
    TempFolder temp;
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    auto previous = fs::current_path();
    fs::current_path(recorder().parent_path());
    auto beside = run_and_wait(to_text(recorder().stem()), {"beside"});
    fs::current_path(temp.path());
    const std::wstring path = _wgetenv(L"PATH") != nullptr ? _wgetenv(L"PATH") : L"";
    _wputenv_s(L"PATH", (recorder().parent_path().native() + L";" + path).c_str());
    auto found = run_and_wait(to_text(recorder().stem()), {"found"});
    _wputenv_s(L"PATH", path.c_str());
    auto missing = run_and_wait("zr-no-such-program-anywhere", {});
    fs::current_path(previous);
    ASSERT_FALSE(beside);
    EXPECT_EQ(beside.error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(found.value(), 0);
    EXPECT_EQ(read_text(temp / "record"), folder_text(temp.path()) + "\n1\nfound\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

TEST(Process, EndProcessExitsWithTheCodeFlushesOutputAndRunsNothingElse) {
    TempFolder temp;
    ScopedVariable out(L"ZR_END_PROCESS_OUT", (temp / "out").native());
    wchar_t self[4096];
    const DWORD length = GetModuleFileNameW(nullptr, self, 4096);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(run_and_wait(to_text(fs::path(std::wstring(self, length))), {}).value(), 42);
    EXPECT_EQ(read_text(temp / "out"), "buffered");
    EXPECT_FALSE(fs::exists(temp / "out.atexit"));
}

} // namespace

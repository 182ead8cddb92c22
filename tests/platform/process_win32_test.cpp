// Starting programs and ending this one on Windows, with a real child program
// (recorder_win32.cpp) that records what it was given.

#include "../support/scoped_variable_win32.h"
#include "../support/temp_folder.h"
#include "platform/path.h"
#include "platform/process.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace zr::platform;
using zr::test::read_text;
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

fs::path recorder() {
    return fs::path(ZR_TEST_RECORDER);
}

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

std::string folder_text(const fs::path& folder) {
    return to_text(fs::canonical(folder).make_preferred());
}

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

TEST(Process, StartDetachedTakesARelativeProgramFromTheCurrentFolder) {
    TempFolder temp;
    fs::create_directories(temp / "sub");
    fs::copy_file(recorder(), temp / "sub/program.exe");
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    auto previous = fs::current_path();
    fs::current_path(temp.path());
    auto started = start_detached("sub\\program.exe", "sub");
    fs::current_path(previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"), folder_text(temp / "sub") + "\n0\n");
}

TEST(Process, StartDetachedReportsWhyItCouldNotStart) {
    TempFolder temp;
    fs::copy_file(recorder(), temp / "program.exe");
    write_text(temp / "text.exe", "not a program");
    fs::create_directory(temp / "folder.exe");
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    struct Case {
        const char* name;
        fs::path program, folder;
        int error;
    };
    const Case cases[] = {
        {"no program", temp / "missing.exe", temp.path(), ERROR_FILE_NOT_FOUND},
        {"no working folder", temp / "program.exe", temp / "missing", ERROR_DIRECTORY},
        {"folder is a file", temp / "program.exe", temp / "text.exe", ERROR_DIRECTORY},
        {"not a program", temp / "text.exe", temp.path(), ERROR_BAD_EXE_FORMAT},
        {"NUL in the path", fs::path(std::wstring(L"C:\\x.exe\0y", 10)), temp.path(),
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        auto started = start_detached(c.program, c.folder);
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().code, c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(temp / "record"));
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

TEST(Process, RunAndWaitWithALimitLeavesAProgramThatOutlivesItRunning) {
    TempFolder temp;
    const std::wstring event_name = L"zr-hold-" + std::to_wstring(GetCurrentProcessId());
    HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(hold, nullptr);
    ScopedVariable record(L"ZR_RECORD", (temp / "record").native());
    ScopedVariable exit_code(L"ZR_EXIT_CODE", L"3");
    EXPECT_EQ(run_and_wait(to_text(recorder()), {}, std::chrono::seconds(20)).value(), 3);

    ScopedVariable hold_name(L"ZR_HOLD", event_name);
    const auto started = std::chrono::steady_clock::now();
    auto waited = run_and_wait(to_text(recorder()), {}, std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().code, WAIT_TIMEOUT);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(10));
    // Still running, not ended by the time-out: it goes on once released.
    EXPECT_FALSE(fs::exists(temp / "record.released"));
    SetEvent(hold);
    EXPECT_TRUE(wait_for_file(temp / "record.released"));
    CloseHandle(hold);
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

#include "run_program_win32.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <mutex>

namespace zr::test {

namespace {

// Inheritable handles exist from their CreateFileW until the CloseHandle after CreateProcessW.
// Two runs started at once from two threads would each hand the other's standard streams to
// their program as well (a program inherits every inheritable handle of ours), so only one run
// at a time opens, starts and closes.
std::mutex g_inheritable_handles;

} // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::wstring& arguments,
                       const std::string& input, const std::filesystem::path& folder,
                       const std::vector<std::wstring>& environment) {
    write_text(folder / "input", input);
    std::unique_lock inheriting(g_inheritable_handles);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW((folder / "input").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD in_error = GetLastError();
    HANDLE out = CreateFileW((folder / "output").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD out_error = GetLastError();
    // A program started with a stream that could not be opened would fail in ways that hide
    // why, so the run ends here.
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "the standard streams for " << program << " in " << folder
                      << " could not be opened: input error "
                      << (in == INVALID_HANDLE_VALUE ? in_error : 0) << ", output error "
                      << (out == INVALID_HANDLE_VALUE ? out_error : 0);
        if (in != INVALID_HANDLE_VALUE)
            CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        return {999, {}};
    }
    // The additions first: the first of two equal names is the one a program reads.
    std::wstring block;
    for (const auto& entry : environment)
        block += entry + L'\0';
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* at = own; *at != L'\0'; at += wcslen(at) + 1)
        block += std::wstring(at) + L'\0';
    FreeEnvironmentStringsW(own);
    block += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"\"" + program.native() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, block.data(), folder.c_str(),
                                        &startup, &process);
    const DWORD start_error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    inheriting.unlock();
    EXPECT_TRUE(started) << "error " << start_error;
    if (!started)
        return {999, {}};
    DWORD code = 999;
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {code, read_text(folder / "output")};
}

} // namespace zr::test

// A program run from a folder where system DLLs were planted: zr-headless.exe, copied beside
// DLLs named like the system DLLs it uses, fetches a manifest (which needs WinHTTP and CRYPT32)
// and must load the system's own, never the planted ones.

#include "../support/temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::write_text;

struct Outcome {
    DWORD exit_code;
    std::string output;
};

// Runs `program` with `arguments`, its whole standard input `input`, and `environment`
// ("NAME=value") added to ours.
Outcome run(const fs::path& program, const std::wstring& arguments, const std::string& input,
            const std::vector<std::wstring>& environment, const fs::path& folder) {
    write_text(folder / "input", input);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW((folder / "input").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = CreateFileW((folder / "output").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring block;
    for (const auto& entry : environment)
        block += entry + L'\0';
    for (const wchar_t* own = GetEnvironmentStringsW(); *own != L'\0'; own += wcslen(own) + 1)
        block += std::wstring(own) + L'\0';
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
    CloseHandle(in);
    CloseHandle(out);
    EXPECT_TRUE(started) << "error " << GetLastError();
    if (!started)
        return {999, {}};
    DWORD code = 999;
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {code, read_text(folder / "output")};
}

TEST(PlantedDlls, AreNeverLoaded) {
    TempFolder downloads;
    TempFolder traces;
    const fs::path program = downloads.path() / "zr-headless.exe";
    fs::copy_file(fs::path(ZR_TEST_BIN_DIR) / "zr-headless.exe", program);
    // The system DLLs the program needs beyond the known DLLs, which Windows would otherwise
    // look for beside the program first.
    const std::vector<std::wstring> planted = {L"winhttp.dll", L"crypt32.dll"};
    for (const auto& name : planted)
        fs::copy_file(ZR_TEST_PLANTED_DLL, downloads.path() / name);

    // Wine prefers its own DLLs to any file of the same name; told to prefer files, it searches
    // the way Windows does, and a planted DLL found by that search is loaded.
    const Outcome result =
        run(program,
            L"--mirror http://127.0.0.1:9/dl --mirror http://127.0.0.1:9/dl"
            L" --mirror http://127.0.0.1:9/dl --connect-timeout-ms 300 --public-key "
            L"05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=",
            "{\"id\":1,\"cmd\":\"get_release\"}\n",
            {L"ZR_PLANTED_TRACES=" + traces.path().native(),
             L"WINEDLLOVERRIDES=winemenubuilder.exe=d;winhttp,crypt32=n,b"},
            downloads.path());

    EXPECT_EQ(result.exit_code, 0u);
    // The manifest request was made (and failed on the closed port) with the system's WinHTTP.
    EXPECT_NE(result.output.find("{\"id\":1,\"err\":"), std::string::npos) << result.output;
    std::vector<std::string> loaded;
    for (const auto& entry : fs::directory_iterator(traces.path()))
        loaded.push_back(entry.path().filename().string());
    EXPECT_TRUE(loaded.empty()) << "loaded a planted DLL: " << loaded.front();
}

} // namespace

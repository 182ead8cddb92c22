// A program run from a folder where system DLLs were planted: zr-headless.exe, copied beside
// DLLs named like the system DLLs it uses, fetches a manifest (which needs WinHTTP and CRYPT32)
// and must load the system's own, never the planted ones.

#include "../support/run_program_win32.h"
#include "../support/temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zr::test::TempFolder;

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
    const auto result = zr::test::run_program(
        program,
        L"--mirror http://127.0.0.1:9/dl --mirror http://127.0.0.1:9/dl"
        L" --mirror http://127.0.0.1:9/dl --connect-timeout-ms 300 --public-key "
        L"05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=",
        "{\"id\":1,\"cmd\":\"get_release\"}\n", downloads.path(),
        {L"ZR_PLANTED_TRACES=" + traces.path().native(),
         L"WINEDLLOVERRIDES=winemenubuilder.exe=d;winedbg.exe=d;winhttp,crypt32=n,b"});

    EXPECT_EQ(result.exit_code, 0u);
    // The manifest request was made (and failed on the closed port) with the system's WinHTTP.
    EXPECT_NE(result.output.find("{\"id\":1,\"err\":"), std::string::npos) << result.output;
    std::vector<std::string> loaded;
    for (const auto& entry : fs::directory_iterator(traces.path()))
        loaded.push_back(entry.path().filename().string());
    EXPECT_TRUE(loaded.empty()) << "loaded a planted DLL: " << loaded.front();
}

} // namespace

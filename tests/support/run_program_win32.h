#pragma once

// Test support on Windows: a program run to its end with its whole standard input from a file
// and its standard output into one, so that a run's output can be compared byte for byte.

#include "utf8_win32.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zr::test {

struct ProgramRun {
    DWORD exit_code; // 999 when the program could not be started
    std::string output;
};

// Runs `program` with the command-line text `arguments`, in `folder` (which also receives the
// files "input" and "output"), with `input` as its standard input and `environment`
// ("NAME=value") added to ours; waits for its end for at most a minute.
ProgramRun run_program(const std::filesystem::path& program, const std::wstring& arguments,
                       const std::string& input, const std::filesystem::path& folder,
                       const std::vector<std::wstring>& environment = {});

} // namespace zr::test

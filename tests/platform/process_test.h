#pragma once

// The contract of starting programs (process_test.cpp) holds on every system; what differs is
// the program the tests start and the error codes. Each system's test file
// (process_posix_test.cpp, process_win32_test.cpp) provides both, and holds the cases only it
// has: sessions and descriptors on POSIX, handles, quoting and the search path on Windows.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zr::test {

struct ProcessCodes {
    int not_found;        // no program at the name
    int no_folder;        // the working folder is missing
    int folder_is_a_file; // the working folder is a file
    int not_a_program;    // a file that can be run but holds no program
    int invalid;          // a NUL in the name
    int timed_out;        // the program outlived the wait
};

// This system's codes.
extern const ProcessCodes k_process_codes;

// `name` as this system names a program ("name.exe" on Windows).
std::filesystem::path program_name(const std::string& name);

// Puts at `program` a program that records, into `record`, how it was started: its working
// folder first. Each record is complete once the file exists.
class RecordingProgram {
public:
    RecordingProgram(const std::filesystem::path& program, const std::filesystem::path& record);
    ~RecordingProgram();
    RecordingProgram(const RecordingProgram&) = delete;
    RecordingProgram& operator=(const RecordingProgram&) = delete;

    // What the record holds after a start without arguments in `folder`.
    std::string record_of_a_start_in(const std::filesystem::path& folder) const;

private:
    struct Os;
    std::unique_ptr<Os> m_os;
};

// Puts at `program` a file that may be run but holds no program.
void write_non_program(const std::filesystem::path& program);

// A program to run, by name or path, and its arguments.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
};

// A program that ends with `code` at once; it may leave files in `folder`.
class ExitingProgram {
public:
    ExitingProgram(const std::filesystem::path& folder, int code);
    ~ExitingProgram();
    ExitingProgram(const ExitingProgram&) = delete;
    ExitingProgram& operator=(const ExitingProgram&) = delete;

    Command command() const;

private:
    struct Os;
    std::unique_ptr<Os> m_os;
};

// A program that runs on until released, then leaves `released_marker()`.
class HeldProgram {
public:
    explicit HeldProgram(const std::filesystem::path& folder);
    ~HeldProgram();
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    Command command() const;
    void release();
    std::filesystem::path released_marker() const;

private:
    struct Os;
    std::unique_ptr<Os> m_os;
};

// Collects the programs this process started and that have ended (POSIX's zombies).
void collect_ended_children();

} // namespace zr::test

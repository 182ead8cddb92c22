#include "desktop_entry_check.h"
#include "subprocess.h"
#include "temp_folder.h"

namespace zr::test {

std::string desktop_entry_complaints(const std::filesystem::path& file) {
    // The validator writes its findings to standard output and some notes to standard error;
    // the shell joins them so that nothing it says is missed.
    Subprocess validator(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" 2>&1", ZR_DESKTOP_FILE_VALIDATE, file.string()});
    validator.close_input();
    std::string said, complaints;
    while (auto line = validator.read_line()) {
        said += *line + "\n";
        // A hint is advice on keys an entry may leave out, not a fault of the entry.
        if (line->find(": hint: ") == std::string::npos)
            complaints += *line + "\n";
    }
    const int code = validator.wait();
    if (code == 0 && complaints.empty())
        return {};
    return "desktop-file-validate exited " + std::to_string(code) + ":\n" + said;
}

std::string desktop_entry_text_complaints(const std::string& text) {
    TempFolder folder;
    const auto file = folder / "entry.desktop";
    write_text(file, text);
    return desktop_entry_complaints(file);
}

} // namespace zr::test

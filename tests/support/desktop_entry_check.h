#pragma once

// Test support (Linux): the freedesktop validator's verdict on a desktop entry.

#include <filesystem>
#include <string>

namespace zr::test {

// What `desktop-file-validate` says against the entry `file` (whose name ends in ".desktop"):
// empty when it exits 0 with no error or warning, else its exit code and every line it wrote.
std::string desktop_entry_complaints(const std::filesystem::path& file);

// The same for an entry given as text, written to a file of its own for the validator.
std::string desktop_entry_text_complaints(const std::string& text);

} // namespace zr::test

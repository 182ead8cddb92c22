#pragma once

// The desktop shortcut to the installed launcher.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace zr::install {

// How long the shortcut step waits for the program that writes the shortcut (PowerShell on
// Windows). A cold PowerShell start takes seconds, and tens of seconds on a slow disk
// behind a virus scanner; a minute is well above that. Past it the install goes on without
// waiting for the shortcut: the launcher is in place, and a PowerShell that never ends must
// not hold the install at its last step. The program is left to finish on its own.
inline constexpr std::chrono::milliseconds shortcut_wait_limit{60'000};

// How the shortcut step runs the program that writes the shortcut. The defaults are the
// installer's own; tests choose a recording stand-in and a shorter wait.
struct ShortcutSettings {
    std::chrono::milliseconds wait_limit{shortcut_wait_limit};
    // Windows: the PowerShell to start. Empty means the system's, in the Windows PowerShell
    // folder under the system folder and nowhere else, so that a powershell.exe left beside
    // the installer (a Downloads folder) or on PATH is never started.
    std::filesystem::path powershell{};
};

// Puts a shortcut to `launcher` (working folder `install_path`, exactly as given) on the
// user's desktop, replacing an earlier one. Reports nothing: no failure here, out of memory
// included, may fail an install. Does nothing when the user has no desktop folder; never
// creates one. Makes none, and leaves an earlier one as it is, for paths that the shortcut
// could not name exactly: on Linux a path that is not UTF-8 or holds an ASCII control
// character other than tab, line feed and carriage return (a desktop entry has no escape for
// them); on Windows what `shell_link_keeps` refuses. On Linux the entry names both paths in
// absolute form; on Windows PowerShell saves the shortcut, waited for at most
// `settings.wait_limit`.
void create_desktop_shortcut(const std::filesystem::path& launcher, const std::string& install_path,
                             const ShortcutSettings& settings = {}) noexcept;

// The freedesktop desktop entry that starts `launcher` (UTF-8 text) in `working_folder`
// (Linux build only).
// Every value is escaped so that no character of either path can add a line or a key or
// change what the entry runs. A launcher path holding '%' is started through /bin/sh, because
// GLib looks for the program named in Exec before it undoes "%%".
std::string desktop_entry_text(std::string_view launcher, std::string_view working_folder);

// Whether a shell link keeps `text` (UTF-8), its target or working folder, exactly as given.
// The shell expands "%NAME%" in both to the variable's value when the link is used, with no
// escape to prevent it, and a link's target holds at most MAX_PATH - 1 UTF-16 characters. A
// text with two '%' signs or longer than that would make a link that starts something else.
bool shell_link_keeps(std::string_view text);

// `text` made safe between the single quotes of a PowerShell string: each single quotation
// mark (the ASCII apostrophe and the typographic ones PowerShell also accepts) is doubled.
std::string ps_quote(std::string_view text);

// The one-line PowerShell script that saves a shell link at `shortcut` pointing at `target`
// with working folder `working_folder` (all UTF-8 text).
std::string powershell_shortcut_script(std::string_view shortcut, std::string_view target,
                                       std::string_view working_folder);

} // namespace zr::install

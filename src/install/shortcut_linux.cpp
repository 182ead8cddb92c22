#include "base/utf8.h"
#include "install/shortcut.h"
#include "platform/file_ops.h"
#include "platform/known_folders.h"
#include "platform/path.h"

#include <algorithm>
#include <system_error>

namespace zr::install {

namespace {

// The general value escapes of a desktop entry, which every reader undoes first. A space
// is written as \s so that none is lost to readers that trim values.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += "\\s";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One argument of an Exec line: always double-quoted, with the characters that stay special
// inside quotes backslash-escaped, and '%' doubled so that it is never a field code.
std::string exec_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
        case '`':
        case '$':
        case '\\':
            out += '\\';
            out += c;
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

// The Exec command that starts `launcher` with no arguments. GLib checks that the program
// Exec names exists before it expands field codes, so a program path holding "%%" names no
// file to it and the entry is refused. Such a path goes to /bin/sh as an argument instead,
// where "%%" is undone like anywhere else, and the shell runs it as its $0 without parsing it.
std::string exec_command(std::string_view launcher) {
    if (launcher.find('%') == std::string_view::npos)
        return exec_argument(launcher);
    return "/bin/sh -c " + exec_argument("exec \"$0\"") + " " + exec_argument(launcher);
}

// Whether a desktop entry can name `path` exactly. Its values are UTF-8 text, and the format
// allows no control character in a value and escapes only tab, line feed and carriage return:
// readers refuse an entry with any other (the validator does, and GLib may not start it).
bool entry_can_name(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (!is_valid_utf8(bytes))
        return false; // its text form would name another file
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
    });
}

} // namespace

std::string desktop_entry_text(std::string_view launcher, std::string_view working_folder) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=ZarnithRemake\n"
           "Exec=" +
           escape_value(exec_command(launcher)) +
           "\n"
           "Path=" +
           escape_value(working_folder) + "\n";
}

void create_desktop_shortcut(
    const std::filesystem::path& launcher, const std::string& install_path,
    const ShortcutSettings& /*settings: nothing is started here*/) noexcept {
    // Nothing here may fail the install, out of memory included: the launcher is already in
    // place, and a failed install would make the user's retry move it aside for nothing.
    try {
        auto desktop = platform::desktop_dir();
        if (!desktop)
            return;
        // A desktop starts the entry from a folder of its own choosing, so a relative path in
        // it would name nothing. Without a current folder there is no absolute form, and no
        // entry is better than one that starts nothing.
        std::error_code no_current_folder;
        auto absolute_launcher = std::filesystem::absolute(launcher, no_current_folder);
        if (no_current_folder)
            return;
        auto absolute_folder =
            std::filesystem::absolute(platform::from_text(install_path), no_current_folder);
        if (no_current_folder)
            return;
        // A comfort step: a folder the entry cannot name gets no shortcut rather than one that
        // desktops refuse or that starts another file. An earlier entry stays as it was.
        if (!entry_can_name(absolute_launcher) || !entry_can_name(absolute_folder))
            return;
        // Desktops start an entry only when it is executable. It is replaced whole, never
        // written through a link planted at its name. A missing desktop folder makes the write
        // fail, which leaves the user without a shortcut and nothing else.
        (void)platform::replace_file(platform::join(*desktop, "ZarnithRemake.desktop"),
                                     desktop_entry_text(platform::to_text(absolute_launcher),
                                                        platform::to_text(absolute_folder)),
                                     platform::FileMode::Executable,
                                     platform::AtALink::ReplaceTheLink);
    } catch (...) {
    }
}

} // namespace zr::install

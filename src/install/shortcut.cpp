#include "install/shortcut.h"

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

std::string ps_quote(std::string_view text) {
    // PowerShell ends a single-quoted string at U+0027 and also at U+2018, U+2019, U+201A and
    // U+201B; doubling any of them keeps one literal copy.
    static constexpr std::string_view typographic[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\'') {
            out += "''";
            ++at;
            continue;
        }
        bool quoted = false;
        for (auto quote : typographic) {
            if (text.substr(at).starts_with(quote)) {
                out += quote;
                out += quote;
                at += quote.size();
                quoted = true;
                break;
            }
        }
        if (!quoted)
            out += text[at++];
    }
    return out;
}

std::string powershell_shortcut_script(std::string_view shortcut, std::string_view target,
                                       std::string_view working_folder) {
    return "$s=(New-Object -COM WScript.Shell).CreateShortcut('" + ps_quote(shortcut) +
           "');$s.TargetPath='" + ps_quote(target) + "';$s.WorkingDirectory='" +
           ps_quote(working_folder) + "';$s.Save()";
}

} // namespace zr::install

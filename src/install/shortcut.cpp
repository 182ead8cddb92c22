#include "install/shortcut.h"

namespace zr::install {

namespace {

// MAX_PATH, the terminating NUL included: the most a shell link's target and its
// expandable-string copy hold.
constexpr std::size_t k_shell_link_path_limit = 260;

// The length of UTF-8 `text` in UTF-16 code units: one per sequence, two for those of four
// bytes (above U+FFFF).
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

bool shell_link_keeps(std::string_view text) {
    // An environment variable's name may hold nearly any character, so any two '%' signs
    // could be read as a reference to one.
    const auto first = text.find('%');
    if (first != std::string_view::npos && text.find('%', first + 1) != std::string_view::npos)
        return false;
    return utf16_length(text) < k_shell_link_path_limit;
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

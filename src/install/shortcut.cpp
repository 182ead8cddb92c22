#include "install/shortcut.h"

namespace zr::install {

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

#include "platform/text_win32.h"

#include "base/utf8.h"

#include <cstdint>

// Written out rather than through MultiByteToWideChar / WideCharToMultiByte so that the
// replacement of unpaired surrogates is exactly ours on every Windows version (and on Wine).

namespace zr::platform::win32 {

namespace {

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_high_surrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::wstring to_wide(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::wstring out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code_point = length == 1   ? lead
                                   : length == 2 ? lead & 0x1Fu
                                   : length == 3 ? lead & 0x0Fu
                                                 : lead & 0x07u;
        for (std::size_t i = 1; i < length; ++i)
            code_point = (code_point << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3Fu);
        at += length;
        if (code_point < 0x10000) {
            out += static_cast<wchar_t>(code_point);
        } else {
            code_point -= 0x10000;
            out += static_cast<wchar_t>(0xD800 | (code_point >> 10));
            out += static_cast<wchar_t>(0xDC00 | (code_point & 0x3FF));
        }
    }
    return out;
}

std::string from_wide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto unit = static_cast<std::uint32_t>(static_cast<std::uint16_t>(text[at]));
        if (is_high_surrogate(unit) && at + 1 < text.size() &&
            is_low_surrogate(static_cast<std::uint16_t>(text[at + 1]))) {
            const auto low = static_cast<std::uint32_t>(static_cast<std::uint16_t>(text[at + 1]));
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++at;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

bool has_nul(std::wstring_view text) {
    return text.find(L'\0') != std::wstring_view::npos;
}

} // namespace zr::platform::win32

#pragma once

// How the runtime reads the URIs of web resource requests: a registered custom scheme's URIs
// are "normalized according to generic URI syntax rules", with "any non-ASCII characters ...
// preserved" (ICoreWebView2CustomSchemeRegistration), and a request filter "is compared to the
// URI after the URI has been normalized, any URI fragment has been removed"
// (AddWebResourceRequestedFilter), as a glob where `*` matches any run of characters, `?` one
// character, and a backslash makes either literal.
//
// The normalization is RFC 3986's syntax-based one (6.2.2): the scheme and the host in lower
// case, the hexadecimal digits of percent-encodings in upper case, percent-encoded unreserved
// characters decoded, and dot segments removed from the path. Nothing is encoded, so
// non-ASCII characters stay as they were; the scheme-based steps (an empty path becoming "/",
// a default port dropped) are not taken.

#include <cstddef>
#include <string>
#include <string_view>

namespace zr::fake {

inline bool is_unreserved(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'.' || c == L'_' || c == L'~';
}

inline int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

inline wchar_t ascii_lower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Percent-encodings with upper-case digits, and those of unreserved characters decoded.
inline std::wstring normalize_percent_encodings(std::wstring_view text) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            const auto decoded =
                static_cast<wchar_t>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            if (is_unreserved(decoded)) {
                out += decoded;
            } else {
                out += L'%';
                out += digits[decoded >> 4];
                out += digits[decoded & 15];
            }
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// RFC 3986 5.2.4.
inline std::wstring remove_dot_segments(std::wstring_view path) {
    std::wstring input(path);
    std::wstring output;
    while (!input.empty()) {
        if (input.starts_with(L"../")) {
            input.erase(0, 3);
        } else if (input.starts_with(L"./")) {
            input.erase(0, 2);
        } else if (input.starts_with(L"/./")) {
            input.erase(0, 2);
        } else if (input == L"/.") {
            input = L"/";
        } else if (input.starts_with(L"/../") || input == L"/..") {
            input = input == L"/.." ? L"/" : input.substr(3);
            const auto last = output.rfind(L'/');
            output.erase(last == std::wstring::npos ? 0 : last);
        } else if (input == L"." || input == L"..") {
            input.clear();
        } else {
            const auto next = input.find(L'/', input[0] == L'/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::wstring::npos ? input.size() : next);
        }
    }
    return output;
}

// `uri` without its fragment, normalized as above. A text without a scheme is only cut at its
// fragment.
inline std::wstring normalize_uri(std::wstring_view uri) {
    uri = uri.substr(0, uri.find(L'#'));
    const auto colon = uri.find(L':');
    const auto first_delimiter = uri.find_first_of(L"/?");
    if (colon == std::wstring_view::npos || colon == 0 ||
        (first_delimiter != std::wstring_view::npos && first_delimiter < colon))
        return std::wstring(uri);
    std::wstring out;
    for (wchar_t c : uri.substr(0, colon + 1))
        out += ascii_lower(c);
    std::wstring_view rest = uri.substr(colon + 1);
    if (rest.starts_with(L"//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of(L"/?");
        std::wstring_view authority = rest.substr(0, end);
        rest.remove_prefix(end == std::wstring_view::npos ? rest.size() : end);
        out += L"//";
        // User information keeps its case; the host (and the port's digits) are lowered.
        const auto at = authority.rfind(L'@');
        if (at != std::wstring_view::npos) {
            out += normalize_percent_encodings(authority.substr(0, at + 1));
            authority.remove_prefix(at + 1);
        }
        for (wchar_t c : normalize_percent_encodings(authority))
            out += ascii_lower(c);
    }
    const auto query = rest.find(L'?');
    out += remove_dot_segments(normalize_percent_encodings(rest.substr(0, query)));
    if (query != std::wstring_view::npos)
        out += normalize_percent_encodings(rest.substr(query));
    return out;
}

// The filter's glob over the whole of `text`.
inline bool glob_match(std::wstring_view pattern, std::wstring_view text) {
    if (pattern.empty())
        return text.empty();
    if (pattern[0] == L'*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (glob_match(pattern.substr(1), text.substr(skip)))
                return true;
        }
        return false;
    }
    if (text.empty())
        return false;
    if (pattern[0] == L'?')
        return glob_match(pattern.substr(1), text.substr(1));
    if (pattern[0] == L'\\' && pattern.size() > 1 && (pattern[1] == L'*' || pattern[1] == L'?'))
        return pattern[1] == text[0] && glob_match(pattern.substr(2), text.substr(1));
    return pattern[0] == text[0] && glob_match(pattern.substr(1), text.substr(1));
}

} // namespace zr::fake

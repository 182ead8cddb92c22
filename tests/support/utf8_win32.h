#pragma once

// Test support on Windows: UTF-8 from the system's wide text. Header-only, so that the test
// programs and the fake runtime alike can use it.

#include <windows.h>

#include <string>

namespace zr::test {

inline std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

} // namespace zr::test

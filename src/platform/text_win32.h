#pragma once

// Text conversions shared by the Windows units of the platform layer and of the shell.

#include <string>
#include <string_view>

namespace zr::platform::win32 {

// UTF-8 `text` as UTF-16; ill-formed UTF-8 is first repaired (each bad sequence one U+FFFD).
std::wstring to_wide(std::string_view text);

// UTF-16 `text` as UTF-8; each unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);

// Whether `text` holds a NUL, which would cut it short as a C string and name something else.
bool has_nul(std::wstring_view text);

} // namespace zr::platform::win32

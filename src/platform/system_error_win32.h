#pragma once

// The texts of a failing COM call, for the Windows units of the shell.

#include <windows.h>

#include <string>

namespace zr::platform::win32 {

// The system's message for `result` where it has one, and the code, in the form of
// hresult_error_text (platform/system_error.h): "Access is denied (HRESULT 0x80070005)".
std::string hresult_text(HRESULT result);

// `result` as the player's notices give it: "0x80070005" (hresult_number).
std::string hresult_code(HRESULT result);

} // namespace zr::platform::win32

#pragma once

// The version of this build's programs. It is the project's version in the top-level
// CMakeLists.txt, the one place that holds it; the Windows version resources carry the same.

#include <string_view>

namespace zr {

// The version as MAJOR.MINOR.PATCH, for example "1.4.2".
std::string_view program_version();

} // namespace zr

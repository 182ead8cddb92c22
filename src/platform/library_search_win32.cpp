#include "platform/library_search.h"

#include <windows.h>

#include <array>

namespace zr::platform {
namespace {

// The system DLLs the programs use that are not known DLLs, which the build delay-loads
// (ZR_DELAY_LOADED_DLLS in cmake/ZrDelayImports.cmake).
constexpr std::array k_delay_loaded = {L"crypt32.dll", L"winhttp.dll", L"version.dll",
                                       L"dwmapi.dll",  L"urlmon.dll",  L"uxtheme.dll"};

} // namespace

// The programs import only the system's known DLLs at start-up, which Windows always takes from
// the system folder; every other system DLL is delay-loaded, so that nothing is looked for
// beside the program before this runs.
void restrict_library_search() {
    // Available on every supported Windows (10 and later): from here on, a load by name looks
    // in the system folder only.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Each of them is loaded now, from the system folder, with its own imports searched there
    // too: a DLL's dependencies are otherwise looked up by the search order of whoever first
    // needs them, and Wine, for one, looks beside the program for them. A delay-loaded call then
    // finds its DLL loaded. Missing ones (uxtheme on a server core) stay missing; their first
    // call fails as it would have.
    for (const wchar_t* name : k_delay_loaded)
        LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace zr::platform

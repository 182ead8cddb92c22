#include "platform/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace zr::platform {

namespace {

// No creation or verification flags and no user token (the current user); the buffer is
// freed whether or not the lookup succeeded, and a failure yields nothing.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* text = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &text);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && text != nullptr)
        folder = std::filesystem::path(text);
    CoTaskMemFree(text);
    return folder;
}

} // namespace

std::optional<std::filesystem::path> local_app_data() {
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> roaming_app_data() {
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> profile_dir() {
    return known_folder(FOLDERID_Profile);
}

std::optional<std::filesystem::path> desktop_dir() {
    return known_folder(FOLDERID_Desktop);
}

} // namespace zr::platform

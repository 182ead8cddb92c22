#include "platform/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <string>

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

std::optional<std::filesystem::path> cache_dir() {
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> temp_dir() {
    wchar_t text[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, text);
    if (length == 0 || length > MAX_PATH)
        return std::nullopt;
    // The system ends the folder with a separator; the other folders here have none.
    std::wstring folder(text, length);
    if (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return std::filesystem::path(folder);
}

std::optional<std::filesystem::path> system_dir() {
    wchar_t text[MAX_PATH];
    const UINT length = GetSystemDirectoryW(text, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return std::filesystem::path(std::wstring(text, length));
}

std::optional<std::filesystem::path> user_folder(UserFolder which) {
    switch (which) {
    case UserFolder::Documents:
        return known_folder(FOLDERID_Documents);
    case UserFolder::Downloads:
        return known_folder(FOLDERID_Downloads);
    case UserFolder::Pictures:
        return known_folder(FOLDERID_Pictures);
    case UserFolder::Videos:
        return known_folder(FOLDERID_Videos);
    case UserFolder::Music:
        return known_folder(FOLDERID_Music);
    }
    return std::nullopt;
}

} // namespace zr::platform

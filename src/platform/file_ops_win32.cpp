#include "platform/file_ops.h"
#include "platform/handle_win32.h"
#include "platform/path.h"
#include "platform/reparse_owner_win32.h"
#include "platform/text_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace zr::platform {

namespace {

using win32::check_reparse_points;
using win32::Handle;
using win32::LastLink;

// The error of the call that just failed, as a value.
tl::unexpected<OsError> last_error() {
    return os_fail(static_cast<int>(GetLastError()));
}

// The path as a C string, or nothing when a NUL inside it would cut it short.
const wchar_t* c_path(const std::filesystem::path& path) {
    if (win32::has_nul(path.native()))
        return nullptr;
    return path.c_str();
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Opens `path` for its metadata only, following links; folders too.
Handle open_for_query(const wchar_t* path) {
    return Handle(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool is_folder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The parent of `path` as written, or "" when it has none ("C:", "C:\" and "x" have none).
std::wstring parent_of(std::wstring path) {
    while (path.size() > 1 && is_separator(path.back()))
        path.pop_back();
    const auto separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return {};
    if (separator == 0)
        return path.substr(0, 1);
    std::wstring parent = path.substr(0, separator);
    // "C:" alone means the drive's current folder; its root is what was written.
    if (parent.size() == 2 && parent[1] == L':')
        parent += path[separator];
    return parent;
}

OsResult<void> make_folder(const wchar_t* path) {
    if (CreateDirectoryW(path, nullptr))
        return {};
    const DWORD error = GetLastError();
    // A root ("C:\") answers access denied rather than "exists".
    if ((error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && is_folder(path))
        return {};
    return os_fail(static_cast<int>(error));
}

// FileRenameInfoEx (Windows 10 1607). Debian's mingw headers hide it behind a version test
// that compares _WIN32_WINNT with an NTDDI value, which no _WIN32_WINNT can pass.
constexpr auto k_file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// WriteFile takes a 32-bit count; larger spans go in pieces of this size.
constexpr std::size_t k_write_piece = std::size_t{1} << 30;

} // namespace

namespace {

OsResult<void> create_checked_folders(const std::wstring& folder) {
    auto made = make_folder(folder.c_str());
    if (made || made.error().code != ERROR_PATH_NOT_FOUND)
        return made;
    const std::wstring parent = parent_of(folder);
    if (parent.empty() || parent == folder)
        return made;
    if (auto parents = create_checked_folders(parent); !parents)
        return parents;
    return make_folder(folder.c_str());
}

} // namespace

OsResult<void> create_folders(const std::filesystem::path& folder) {
    const wchar_t* path = c_path(folder);
    if (path == nullptr)
        return os_fail(ERROR_INVALID_PARAMETER);
    if (auto checked = check_reparse_points(path, LastLink::Follow); !checked)
        return checked;
    return create_checked_folders(folder.native());
}

namespace {

// Removes whatever file, link or hard link stands at `path` without following a reparse point,
// so that what is created there next is a new file of ours. A leftover that is read-only,
// hidden or system cannot be deleted, nor replaced by CREATE_ALWAYS, until its attributes are
// cleared. A hard link shares its attributes with the other names of its file, whose owner
// gets them back before the name goes. A folder stays and answers access denied.
OsResult<void> remove_what_stands_at(const wchar_t* path) {
    Handle existing(
        CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!existing.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return {};
        return os_fail(static_cast<int>(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(existing.get(), &info))
        return last_error();
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return os_fail(ERROR_ACCESS_DENIED);
    constexpr DWORD in_the_way =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    auto set_attributes = [&](DWORD value) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = value == 0 ? FILE_ATTRIBUTE_NORMAL : value;
        return SetFileInformationByHandle(existing.get(), FileBasicInfo, &basic, sizeof basic) != 0;
    };
    const bool cleared = (attributes & in_the_way) != 0;
    if (cleared && !set_attributes(attributes & ~in_the_way))
        return last_error();
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(existing.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
        const auto failed = last_error();
        if (cleared)
            (void)set_attributes(attributes);
        return failed;
    }
    if (cleared && info.nNumberOfLinks > 1)
        (void)set_attributes(attributes);
    if (!existing.close())
        return last_error();
    return {};
}

} // namespace

OsResult<void> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                          FileMode /*mode: Windows starts any file as a program*/,
                          Durability durability) {
    const wchar_t* path = c_path(file);
    if (path == nullptr)
        return os_fail(ERROR_INVALID_PARAMETER);
    if (auto checked = check_reparse_points(path, LastLink::Keep); !checked)
        return checked;
    // CREATE_ALWAYS would write through a symbolic or hard link planted at the name, into the
    // file it names. The name is cleared instead and the file created new; a link planted in
    // between makes the creation fail rather than be followed.
    if (auto removed = remove_what_stands_at(path); !removed)
        return removed;
    Handle handle(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid())
        return last_error();
    for (std::size_t done = 0; done < bytes.size();) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, k_write_piece));
        DWORD written = 0;
        if (!WriteFile(handle.get(), bytes.data() + done, piece, &written, nullptr))
            return last_error();
        done += written;
    }
    // The bytes reach the disk before the file is renamed into place, so that a crash cannot
    // leave the final name holding a file whose content never got there.
    if (durability == Durability::FlushedToDisk && !FlushFileBuffers(handle.get()))
        return last_error();
    if (!handle.close())
        return last_error();
    return {};
}

OsResult<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes) {
    const wchar_t* path = c_path(file);
    if (path == nullptr)
        return os_fail(ERROR_INVALID_PARAMETER);
    if (auto checked = check_reparse_points(path, LastLink::Follow); !checked)
        return tl::unexpected(checked.error());
    Handle handle(CreateFileW(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        return last_error();
    // Opening a pipe or a device does not wait, reading it might: only a file on a disk is
    // read, and only up to the cap, so that nothing at the name can hold the reader or grow
    // it without end.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK)
        return os_fail(ERROR_INVALID_PARAMETER);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size))
        return last_error();
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return os_fail(ERROR_FILE_TOO_LARGE);
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr))
            return last_error();
        if (got == 0)
            return content;
        if (got > max_bytes - content.size())
            return os_fail(ERROR_FILE_TOO_LARGE);
        content.append(buffer, got);
    }
}

bool exists(const std::filesystem::path& path) {
    const wchar_t* c = c_path(path);
    return c != nullptr && open_for_query(c).valid();
}

bool is_regular_file(const std::filesystem::path& path) {
    const wchar_t* c = c_path(path);
    if (c == nullptr)
        return false;
    Handle handle = open_for_query(c);
    BY_HANDLE_FILE_INFORMATION info{};
    return handle.valid() && GetFileInformationByHandle(handle.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// The replacing rename through a handle, for when MoveFileExW is refused: POSIX semantics let
// it replace a file that another process still holds open with delete sharing.
DWORD rename_by_handle(const wchar_t* from, const wchar_t* to) {
    Handle source(CreateFileW(from, DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!source.valid())
        return GetLastError();
    // The target name must be a full path when no root folder handle is given.
    const DWORD needed = GetFullPathNameW(to, 0, nullptr, nullptr);
    if (needed == 0)
        return GetLastError();
    std::wstring target(needed, L'\0');
    const DWORD length = GetFullPathNameW(to, needed, target.data(), nullptr);
    if (length == 0 || length >= needed)
        return length == 0 ? GetLastError() : ERROR_INVALID_PARAMETER;
    target.resize(length);

    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
    std::vector<std::uint8_t> storage(size + alignof(FILE_RENAME_INFO));
    void* aligned = storage.data();
    std::size_t space = storage.size();
    std::align(alignof(FILE_RENAME_INFO), size, aligned, space);
    auto* info = static_cast<FILE_RENAME_INFO*>(aligned);
    std::memset(info, 0, size);
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
    if (!SetFileInformationByHandle(source.get(), k_file_rename_info_ex, info,
                                    static_cast<DWORD>(size)))
        return GetLastError();
    return ERROR_SUCCESS;
}

} // namespace

OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const wchar_t* source = c_path(from);
    const wchar_t* target = c_path(to);
    if (source == nullptr || target == nullptr)
        return os_fail(ERROR_INVALID_PARAMETER);
    // Write-through: the rename is on the disk when the call returns, which is what makes the
    // placed launcher durable (there is no folder to flush on Windows).
    if (MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return last_error();
    const DWORD retried = rename_by_handle(source, target);
    if (retried == ERROR_SUCCESS)
        return {};
    return os_fail(retried == ERROR_DIR_NOT_EMPTY ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED);
}

namespace {

// The path `path` leads to once every link on the way is followed, or `path` itself when
// nothing exists there yet (the replacement then creates it).
OsResult<std::wstring> final_path(const wchar_t* path) {
    Handle handle = open_for_query(path);
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return std::wstring(path);
        return os_fail(static_cast<int>(error));
    }
    const DWORD needed = GetFinalPathNameByHandleW(handle.get(), nullptr, 0, 0);
    if (needed == 0)
        return last_error();
    std::wstring target(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle.get(), target.data(), needed, 0);
    if (length == 0 || length >= needed)
        return length == 0 ? last_error() : os_fail(ERROR_INVALID_PARAMETER);
    target.resize(length);
    return target;
}

// A new file beside `target`, created exclusively so that it can never be someone else's.
OsResult<std::pair<Handle, std::wstring>> create_sibling(const std::wstring& target) {
    const auto separator = target.find_last_of(L"\\/");
    const std::wstring folder =
        separator == std::wstring::npos ? L"" : target.substr(0, separator + 1);
    const std::wstring name =
        separator == std::wstring::npos ? target : target.substr(separator + 1);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        std::wstring sibling = folder + L"." + name + L"." +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter++) + L".tmp";
        Handle handle(CreateFileW(sibling.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle.valid())
            return std::pair{std::move(handle), std::move(sibling)};
        if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
            return last_error();
    }
}

} // namespace

// The new file takes the permissions its folder hands down, as every new file does here;
// the settings this replaces live in the user's own profile, whose folders give the user
// alone full access.
OsResult<void> replace_file(const std::filesystem::path& file, std::string_view text,
                            FileMode /*mode: Windows starts any file as a program*/,
                            AtALink at_a_link) {
    const wchar_t* path = c_path(file);
    if (path == nullptr)
        return os_fail(ERROR_INVALID_PARAMETER);
    if (auto checked = check_reparse_points(
            path, at_a_link == AtALink::ReplaceTheFileItNames ? LastLink::Follow : LastLink::Keep);
        !checked)
        return checked;
    std::wstring target = path;
    if (at_a_link == AtALink::ReplaceTheFileItNames) {
        auto followed = final_path(path);
        if (!followed)
            return tl::unexpected(followed.error());
        target = std::move(*followed);
    }
    auto created = create_sibling(target);
    if (!created)
        return tl::unexpected(created.error());
    Handle handle = std::move(created->first);
    const std::wstring sibling = std::move(created->second);
    auto finish = [&]() -> OsResult<void> {
        for (std::size_t done = 0; done < text.size();) {
            const auto piece = static_cast<DWORD>(std::min(text.size() - done, k_write_piece));
            DWORD written = 0;
            if (!WriteFile(handle.get(), text.data() + done, piece, &written, nullptr))
                return last_error();
            done += written;
        }
        if (!FlushFileBuffers(handle.get()) || !handle.close())
            return last_error();
        // A link at the name is itself replaced: MoveFileExW renames over the name, not
        // through it.
        if (!MoveFileExW(sibling.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return last_error();
        return {};
    };
    auto finished = finish();
    if (!finished) {
        handle.reset();
        (void)DeleteFileW(sibling.c_str());
    }
    return finished;
}

OsResult<void> link_aside(const std::filesystem::path& file, std::string_view aside_name) {
    const wchar_t* path = c_path(file);
    if (path == nullptr ||
        aside_name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos)
        return os_fail(ERROR_INVALID_PARAMETER);
    if (auto checked = check_reparse_points(path, LastLink::Follow); !checked)
        return checked;
    auto followed = final_path(path);
    if (!followed)
        return tl::unexpected(followed.error());
    const std::wstring& target = *followed;
    const auto separator = target.find_last_of(L"\\/");
    const std::wstring folder =
        separator == std::wstring::npos ? L"" : target.substr(0, separator + 1);
    const std::wstring aside = folder + from_text(aside_name).native();
    if (!CreateHardLinkW(aside.c_str(), target.c_str(), nullptr))
        return last_error();
    return {};
}

OsResult<void> remove_file(const std::filesystem::path& file) {
    const wchar_t* path = c_path(file);
    if (path == nullptr)
        return os_fail(ERROR_INVALID_PARAMETER);
    if (!DeleteFileW(path))
        return last_error();
    return {};
}

// Renames are made durable by MOVEFILE_WRITE_THROUGH and the file system's journal; a folder
// has nothing of its own to flush. The folder is still looked up, so that a missing one is
// reported as on other systems.
OsResult<void> sync_folder(const std::filesystem::path& folder) {
    const wchar_t* path = c_path(folder);
    if (path == nullptr)
        return os_fail(ERROR_INVALID_PARAMETER);
    if (!open_for_query(path).valid())
        return last_error();
    return {};
}

} // namespace zr::platform

#include "platform/reparse_owner_win32.h"

#include "base/deleter.h"
#include "platform/handle_win32.h"

#include <aclapi.h>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sddl.h>
#include <vector>
#include <winioctl.h>

namespace zr::platform::win32 {

namespace {

using LocalMemory = Owned<void, LocalFree>;

// A SID's bytes, or empty for none.
using SidBytes = std::vector<std::uint8_t>;

SidBytes copy_of(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid))
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return SidBytes(bytes, bytes + GetLengthSid(sid));
}

PSID as_sid(const SidBytes& sid) {
    return sid.empty() ? nullptr : const_cast<std::uint8_t*>(sid.data());
}

// What the checks take the process and the owners to be.
struct Identity {
    Elevation elevation{Elevation::NotElevated};
    SidBytes user;                           // the token's user; empty when it cannot be read
    std::optional<SidBytes> pretended_owner; // set by pretend_elevated_for_tests only
};

std::mutex g_identity_mutex;
std::optional<Identity> g_identity;

// The process token's elevation and user. A token that cannot be read counts as elevated
// with no user of its own, so that the run then follows only administrators' links.
Identity real_identity() {
    Identity identity;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return Identity{Elevation::Elevated, {}, {}};
    Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        identity.elevation = Elevation::Elevated;
    else
        identity.elevation =
            elevation.TokenIsElevated != 0 ? Elevation::Elevated : Elevation::NotElevated;
    (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size > 0 && GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        identity.user = copy_of(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    return identity;
}

// Calls `use` with the identity, read from the token on first use.
template <typename Use> auto with_identity(Use use) {
    std::lock_guard lock(g_identity_mutex);
    if (!g_identity)
        g_identity = real_identity();
    return use(*g_identity);
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The components of `path`, without empty ones.
std::deque<std::wstring> components_of(std::wstring_view path) {
    std::deque<std::wstring> parts;
    while (!path.empty()) {
        std::size_t end = 0;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        if (end > 0)
            parts.emplace_back(path.substr(0, end));
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return parts;
}

// How many characters of the absolute `path` name its root, separator included: "C:\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{…}\".
std::size_t root_length(std::wstring_view path) {
    auto after_separators = [&](std::size_t from, int count) {
        for (std::size_t i = from; i < path.size(); ++i)
            if (is_separator(path[i]) && --count == 0)
                return i + 1;
        return path.size();
    };
    if (path.starts_with(L"\\\\?\\UNC\\") || path.starts_with(L"\\\\.\\UNC\\"))
        return after_separators(8, 2);
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"))
        return after_separators(4, 1);
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]))
        return after_separators(2, 2);
    return after_separators(0, 1);
}

// The absolute form of `path`, or nothing when the system cannot give one.
std::optional<std::wstring> absolute(const wchar_t* path) {
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0)
        return std::nullopt;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path, needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return std::nullopt;
    full.resize(length);
    return full;
}

// Whether what `handle` opened (without following it) is a link to somewhere else. A reparse
// point whose tag says it is no name surrogate (a cloud or deduplicated file) is the file
// itself; one whose tag cannot be read counts as a link.
bool is_link(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        tag.ReparseTag != 0 && !IsReparseTagNameSurrogate(tag.ReparseTag))
        return false;
    return true;
}

// The layout of the reparse data of a symbolic link and of a mount point (junction), from the
// driver kit's REPARSE_DATA_BUFFER, which the user-mode headers lack.
struct ReparseHeader {
    DWORD tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
};
constexpr ULONG k_symlink_flag_relative = 1;

// Where the link `handle` points, as stored in it: {target, relative}. Nothing when the system
// gives no reparse data (Wine's folder links) or the tag is neither kind.
std::optional<std::pair<std::wstring, bool>> link_target(HANDLE handle) {
    std::vector<std::uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr) ||
        got < sizeof(ReparseHeader))
        return std::nullopt;
    ReparseHeader header{};
    std::memcpy(&header, data.data(), sizeof header);
    std::size_t names = sizeof header;
    bool relative = false;
    if (header.tag == IO_REPARSE_TAG_SYMLINK) {
        ULONG flags = 0;
        if (got < names + sizeof flags)
            return std::nullopt;
        std::memcpy(&flags, data.data() + names, sizeof flags);
        names += sizeof flags;
        relative = (flags & k_symlink_flag_relative) != 0;
    } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return std::nullopt;
    }
    const std::size_t start = names + header.substitute_offset;
    if (start + header.substitute_length > got)
        return std::nullopt;
    std::wstring target(header.substitute_length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), data.data() + start, target.size() * sizeof(wchar_t));
    // "\??\C:\…" is the object manager's name of "\\?\C:\…".
    if (target.starts_with(L"\\??\\"))
        target[1] = L'\\';
    return std::pair{std::move(target), relative};
}

// The path the followed link `candidate` leads to, as the system resolves it; nothing when it
// leads nowhere.
std::optional<std::wstring> resolved_by_the_system(const std::wstring& candidate) {
    Handle followed(CreateFileW(candidate.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!followed.valid())
        return std::nullopt;
    const DWORD needed = GetFinalPathNameByHandleW(followed.get(), nullptr, 0, 0);
    if (needed == 0)
        return std::nullopt;
    std::wstring target(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(followed.get(), target.data(), needed, 0);
    if (length == 0 || length >= needed)
        return std::nullopt;
    target.resize(length);
    return target;
}

// Whether this process follows the reparse point `handle` opened.
bool may_follow(HANDLE handle) {
    return with_identity([&](const Identity& identity) {
        if (identity.elevation == Elevation::NotElevated)
            return true;
        PSID user = as_sid(identity.user);
        if (identity.pretended_owner)
            return follows_reparse_point(as_sid(*identity.pretended_owner), user,
                                         identity.elevation);
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;
        LocalMemory kept(descriptor);
        return follows_reparse_point(owner, user, identity.elevation);
    });
}

// The system's own limit on reparse points met while resolving one name.
constexpr int k_max_links = 63;

} // namespace

bool follows_reparse_point(PSID owner, PSID token_user, Elevation elevation) {
    if (elevation == Elevation::NotElevated)
        return true;
    if (owner == nullptr || !IsValidSid(owner))
        return false;
    // The Administrators group owns what an elevated administrator creates, and SYSTEM the
    // links Windows itself puts in profiles; both could take any file anyway.
    return (token_user != nullptr && IsValidSid(token_user) && EqualSid(owner, token_user)) ||
           IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(owner, WinLocalSystemSid);
}

OsResult<void> check_reparse_points(const wchar_t* path, LastLink last) {
    if (with_identity(
            [](const Identity& identity) { return identity.elevation == Elevation::NotElevated; }))
        return {};
    auto full = absolute(path);
    // A name the system cannot make absolute fails the operation itself. Devices and pipes
    // ("\\.\\pipe\\…", "NUL") have no reparse points to follow.
    if (!full || (full->starts_with(L"\\\\.\\") && !full->starts_with(L"\\\\.\\UNC\\") &&
                  !(full->size() >= 6 && (*full)[5] == L':')))
        return {};
    std::size_t root = root_length(*full);
    std::wstring done = full->substr(0, root);
    std::deque<std::wstring> todo = components_of(std::wstring_view(*full).substr(root));
    int hops = 0;
    while (!todo.empty()) {
        std::wstring part = std::move(todo.front());
        todo.pop_front();
        if (part == L".")
            continue;
        if (part == L"..") {
            // Never above the root, as the system resolves it.
            const std::size_t here = root_length(done);
            if (done.size() > here) {
                std::size_t cut = done.find_last_of(L"\\/", done.size() - 2);
                done.resize(std::max(cut == std::wstring::npos ? 0 : cut + 1, here));
            }
            continue;
        }
        std::wstring candidate = done + part;
        // Only a name whose attributes show a reparse point is opened: opening the others
        // could have effects of its own (a pipe's one instance taken), and what cannot be
        // looked up is left to the operation to report. Wine shows its folder links as
        // reparse points to the name only, not to a handle.
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return {};
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
            (todo.empty() && last == LastLink::Keep)) {
            done = std::move(candidate) + L"\\";
            continue;
        }
        Handle handle(CreateFileW(
            candidate.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle.valid())
            return os_fail(static_cast<int>(GetLastError()));
        if (!is_link(handle.get(), attributes)) {
            done = std::move(candidate) + L"\\";
            continue;
        }
        if (!may_follow(handle.get()))
            return os_fail(ERROR_ACCESS_DENIED);
        if (++hops > k_max_links)
            return os_fail(ERROR_CANT_RESOLVE_FILENAME);
        auto target = link_target(handle.get());
        if (!target) {
            // No reparse data to walk on (Wine): the system resolves the rest of the chain.
            auto resolved = resolved_by_the_system(candidate);
            if (!resolved)
                return {};
            root = root_length(*resolved);
            done = resolved->substr(0, root);
            auto inner = components_of(std::wstring_view(*resolved).substr(root));
            todo.insert(todo.begin(), inner.begin(), inner.end());
            continue;
        }
        auto& [text, relative] = *target;
        if (!relative) {
            root = root_length(text);
            done = text.substr(0, root);
            text.erase(0, root);
        }
        auto inner = components_of(text);
        todo.insert(todo.begin(), inner.begin(), inner.end());
    }
    return {};
}

void pretend_elevated_for_tests(std::optional<std::wstring> owner_sid) {
    std::lock_guard lock(g_identity_mutex);
    g_identity = real_identity();
    if (!owner_sid)
        return;
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(owner_sid->c_str(), &sid))
        sid = nullptr;
    LocalMemory kept(sid);
    g_identity->elevation = Elevation::Elevated;
    g_identity->pretended_owner = copy_of(sid);
}

} // namespace zr::platform::win32

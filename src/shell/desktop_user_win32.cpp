#include "shell/desktop_user_win32.h"

#include "platform/handle_win32.h"

#include <vector>

namespace zr::shell {
namespace {

using platform::win32::Handle;

// The TOKEN_USER of `token` in a buffer of its own; empty when it cannot be read.
std::vector<BYTE> token_user(HANDLE token) {
    DWORD size = 0;
    if (token == nullptr)
        return {};
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    return buffer;
}

PSID sid_of(std::vector<BYTE>& user) {
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

} // namespace

DesktopUser compare_users(PSID own, PSID shell) {
    if (own == nullptr || shell == nullptr || !IsValidSid(own) || !IsValidSid(shell))
        return DesktopUser::Unknown;
    return EqualSid(own, shell) ? DesktopUser::Same : DesktopUser::Another;
}

DesktopUser compare_token_users(HANDLE own_token, HANDLE shell_token) {
    auto own = token_user(own_token);
    auto shell = token_user(shell_token);
    return compare_users(sid_of(own), sid_of(shell));
}

DesktopUser desktop_user() {
    HWND shell_window = GetShellWindow();
    DWORD shell_process_id = 0;
    if (shell_window == nullptr || GetWindowThreadProcessId(shell_window, &shell_process_id) == 0)
        return DesktopUser::Unknown;
    const Handle shell_process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_process_id));
    HANDLE shell_token = nullptr;
    HANDLE own_token = nullptr;
    if (!shell_process.valid() || !OpenProcessToken(shell_process.get(), TOKEN_QUERY, &shell_token))
        return DesktopUser::Unknown;
    const Handle shell_token_owner(shell_token);
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own_token))
        return DesktopUser::Unknown;
    const Handle own_token_owner(own_token);
    return compare_token_users(own_token, shell_token);
}

bool runs_elevated() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return false;
    const Handle token(opened);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

} // namespace zr::shell

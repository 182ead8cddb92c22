#include "shell/desktop_user_win32.h"

#include <vector>

namespace zr::shell {
namespace {

// A handle closed when it goes.
struct Handle {
    HANDLE value{nullptr};
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr)
            CloseHandle(value);
    }
};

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
        return DesktopUser::unknown;
    return EqualSid(own, shell) ? DesktopUser::same : DesktopUser::another;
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
        return DesktopUser::unknown;
    Handle shell_process;
    shell_process.value = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_process_id);
    Handle shell_token;
    Handle own_token;
    if (shell_process.value == nullptr ||
        !OpenProcessToken(shell_process.value, TOKEN_QUERY, &shell_token.value) ||
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own_token.value))
        return DesktopUser::unknown;
    return compare_token_users(own_token.value, shell_token.value);
}

bool runs_elevated() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.value))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.value, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

} // namespace zr::shell

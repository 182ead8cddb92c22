#pragma once

// Whose desktop the installer runs on, as the WebView2 runtime sees it. The runtime starts its
// processes de-elevated, as the user of the desktop's shell (Explorer), whoever the installer
// runs as; a run elevated with another administrator's credentials (or under Windows'
// Administrator Protection, whose elevated runs are another user) leaves those processes
// without access to the installer's data folder, below that other user's profile.

#include <windows.h>

namespace zr::shell {

enum class DesktopUser {
    Same,    // the desktop's shell runs as this process's user
    Another, // it runs as someone else
    Unknown, // no shell, or its user cannot be read
};

// The user of the token `shell_token` (of the desktop's shell process) against that of
// `own_token`: unknown when either cannot be read.
DesktopUser compare_token_users(HANDLE own_token, HANDLE shell_token);

// The user SIDs themselves: unknown when either is null.
DesktopUser compare_users(PSID own, PSID shell);

// This process against the process that owns the desktop's shell window (GetShellWindow).
DesktopUser desktop_user();

// Whether this process runs with an elevated token.
bool runs_elevated();

} // namespace zr::shell

// Whose desktop the installer runs on: the users of two tokens or SIDs compared, and the
// desktop's shell window found for real. Wine has one user, so "another user" is shown with
// SIDs of two accounts; an elevated run with another administrator's credentials is on the
// Windows check list (docs/windows-shell.md).

#include "shell/desktop_user_win32.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>

// user32 exports it, as Explorer uses it to register its desktop; the SDK's headers do not
// declare it.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

namespace {

using zr::shell::DesktopUser;

// A SID from its text, freed when it goes.
class Sid {
public:
    explicit Sid(const wchar_t* text) { EXPECT_TRUE(ConvertStringSidToSidW(text, &m_sid)); }
    Sid(const Sid&) = delete;
    Sid& operator=(const Sid&) = delete;
    ~Sid() { LocalFree(m_sid); }
    PSID get() const { return m_sid; }

private:
    PSID m_sid{nullptr};
};

TEST(DesktopUser, ComparesTheUsersOfTwoAccounts) {
    const Sid basil(L"S-1-5-21-1004336348-1177238915-682003330-1001");
    const Sid basil_again(L"S-1-5-21-1004336348-1177238915-682003330-1001");
    const Sid michael(L"S-1-5-21-1004336348-1177238915-682003330-1002");
    const Sid elsewhere(L"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(zr::shell::compare_users(basil.get(), basil_again.get()), DesktopUser::Same);
    EXPECT_EQ(zr::shell::compare_users(basil.get(), michael.get()), DesktopUser::Another);
    EXPECT_EQ(zr::shell::compare_users(basil.get(), elsewhere.get()), DesktopUser::Another);
    EXPECT_EQ(zr::shell::compare_users(basil.get(), nullptr), DesktopUser::Unknown);
    EXPECT_EQ(zr::shell::compare_users(nullptr, basil.get()), DesktopUser::Unknown);
}

TEST(DesktopUser, ReadsTheUsersOfRealTokens) {
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
    EXPECT_EQ(zr::shell::compare_token_users(own, own), DesktopUser::Same);
    EXPECT_EQ(zr::shell::compare_token_users(own, nullptr), DesktopUser::Unknown);
    // A token opened without the right to read its user cannot be compared.
    HANDLE blind = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY_SOURCE, &blind));
    EXPECT_EQ(zr::shell::compare_token_users(own, blind), DesktopUser::Unknown);
    CloseHandle(blind);
    CloseHandle(own);
}

// Needs a desktop without a shell of its own (Wine's, under the test command's Xvfb), which
// this test gives one: a window of this process.
TEST(DesktopUser, FindsTheUserOfTheDesktopsShell) {
    ASSERT_EQ(GetShellWindow(), nullptr) << "this desktop has a shell already";
    EXPECT_EQ(zr::shell::desktop_user(), DesktopUser::Unknown);
    HWND shell = CreateWindowExW(0, L"STATIC", L"shell", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(SetShellWindow(shell));
    EXPECT_EQ(GetShellWindow(), shell);
    EXPECT_EQ(zr::shell::desktop_user(), DesktopUser::Same);
    DestroyWindow(shell);
}

} // namespace

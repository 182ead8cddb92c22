// The folder dialog on Windows, shown for real under Wine with a display: it opens in the
// folder it is given (a name typed into it is found there), a cancel answers nothing, names
// outside the Basic Multilingual Plane come back as UTF-8, and a thread of a multi-threaded
// apartment still gets a dialog.

#include "../support/temp_folder.h"
#include "shell/folder_dialog_win32.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <objbase.h>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zr::test::TempFolder;

// The dialog window this process shows, once it is there; null if none comes. The wait only
// keeps a broken dialog from hanging the run.
HWND wait_for_dialog() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        HWND found = nullptr;
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                wchar_t name[16] = {};
                GetClassNameW(window, name, 16);
                if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
                    std::wstring_view(name) == L"#32770") {
                    *reinterpret_cast<HWND*>(data) = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        if (found != nullptr)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

enum class Apartment { None, MultiThreaded };

// What the test does in the open dialog: confirm the name `typed` (relative to the folder the
// dialog shows), or cancel.
struct Press {
    bool confirm;
    std::wstring typed;
};
const Press cancel{false, L""};
Press confirm(std::wstring typed) {
    return {true, std::move(typed)};
}

// The dialog's file-name field (an edit control, inside a combo box on Windows).
HWND name_field(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND window, LPARAM data) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::wstring_view(name) == L"Edit" && IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(data) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Shows the dialog for `current` on a thread of its own, does `press` once it is open, and
// answers what choose() gave.
std::optional<std::string> choose_and_press(const std::string& current, const Press& press,
                                            Apartment apartment = Apartment::None) {
    auto answer = std::async(std::launch::async, [&] {
        bool joined = apartment == Apartment::MultiThreaded &&
                      SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        auto chosen = zr::shell::Win32FolderDialog().choose(current);
        if (joined)
            CoUninitialize();
        return chosen;
    });
    HWND dialog = wait_for_dialog();
    EXPECT_NE(dialog, nullptr) << "no dialog for " << current;
    if (dialog != nullptr && press.confirm) {
        HWND field = name_field(dialog);
        EXPECT_NE(field, nullptr);
        SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(press.typed.c_str()));
    }
    if (dialog != nullptr)
        PostMessageW(dialog, WM_COMMAND, press.confirm ? IDOK : IDCANCEL, 0);
    // A name the dialog cannot find keeps it open (with its own message box): after a while
    // every dialog of this process is cancelled, so that the wrong answer shows instead of a
    // hang.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the dialog for " << current << " did not close";
        while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
            if (HWND open = wait_for_dialog())
                PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
        }
    }
    return answer.get();
}

// The folder's path as the system spells it, in UTF-8.
std::string system_path(const fs::path& folder) {
    auto text = fs::canonical(folder).u8string();
    return {text.begin(), text.end()};
}

// A name typed into the dialog is taken relative to the folder it shows, so answering
// `current`\inside proves that the dialog opened in `current`.
TEST(FolderDialogWindows, OpensInCurrent) {
    TempFolder temp;
    const char* names[] = {
        "plain", "Игры",
        "\xF0\x9F\x8E\xAE games", // U+1F3AE, a surrogate pair in UTF-16
    };
    for (const char* name : names) {
        fs::path folder = temp.path() / fs::u8path(name);
        fs::create_directories(folder / "inside");
        EXPECT_EQ(choose_and_press(system_path(folder), confirm(L"inside")),
                  system_path(folder / "inside"))
            << name;
    }
}

TEST(FolderDialogWindows, CancelAnswersNothing) {
    TempFolder temp;
    const std::string cases[] = {
        system_path(temp.path()),            // an existing folder
        "",                                  // none: the dialog's own default place
        system_path(temp.path()) + "\\gone", // a folder that does not exist
        " " + system_path(temp.path()) + " ",
    };
    for (const auto& current : cases)
        EXPECT_EQ(choose_and_press(current, cancel), std::nullopt) << current;
}

TEST(FolderDialogWindows, ThreadOfAnotherApartmentStillGetsTheDialog) {
    TempFolder temp;
    fs::create_directories(temp.path() / "inside");
    EXPECT_EQ(
        choose_and_press(system_path(temp.path()), confirm(L"inside"), Apartment::MultiThreaded),
        system_path(temp.path() / "inside"));
    EXPECT_EQ(choose_and_press(system_path(temp.path()), cancel, Apartment::MultiThreaded),
              std::nullopt);
}

} // namespace

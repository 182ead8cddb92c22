// zr-desktop-keeper: holds the Wine desktop for a whole test run (scripts/test-windows).
//
// Wine's desktop process (explorer.exe) ends a few seconds after its last client has gone, and
// the next program that makes a window starts it again, handing it that program's standard
// streams. A window test's installer would so give the desktop its test's streams, ctest's
// pipe, and ctest would wait for that pipe to close, long after the test had passed, until its
// time-out. This program is a client of the desktop for as long as the run's wineserver lives:
// one hidden window, started with its streams closed. Usage: zr-desktop-keeper READY-FILE; the
// file is made once the window exists.

#include <windows.h>

#include <shellapi.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2)
        return 2;
    HWND window = CreateWindowExW(0, L"STATIC", L"zr-desktop-keeper", WS_POPUP, 0, 0, 1, 1, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    HANDLE ready = CreateFileW(arguments[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);
    LocalFree(arguments);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

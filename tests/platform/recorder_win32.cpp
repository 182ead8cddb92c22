// A small Windows program for the process tests: records, into the file named by
// ZR_RECORD, its working folder, its arguments (count, then one per line) and whether the
// handle numbered ZR_PROBE_HANDLE reached it; then exits with ZR_EXIT_CODE. With ZR_HOLD set
// it first waits for the event of that name, like a helper that hangs, and then leaves
// ZR_RECORD + ".released" to show that it ran on to its end. Also built as powershell.exe
// beside the Windows tests: the shortcut step's stand-in when a test names it, and a planted
// file that must never start when none does.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <shellapi.h>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

} // namespace

int wmain() {
    const std::wstring record = variable(L"ZR_RECORD");
    if (record.empty())
        return 90;
    std::string text;
    wchar_t folder[4096];
    DWORD length = GetCurrentDirectoryW(4096, folder);
    text += utf8(std::wstring(folder, length)) + "\n";
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    text += std::to_string(count - 1) + "\n";
    for (int i = 1; i < count; ++i)
        text += utf8(arguments[i]) + "\n";
    LocalFree(arguments);
    // The probe is a file handle of the parent: if it were inherited, the same number would
    // name that file here.
    const std::wstring probe = variable(L"ZR_PROBE_HANDLE");
    if (!probe.empty()) {
        auto handle = reinterpret_cast<HANDLE>(std::wcstoull(probe.c_str(), nullptr, 10));
        wchar_t name[4096];
        DWORD got = GetFinalPathNameByHandleW(handle, name, 4096, 0);
        const std::wstring found(name, got < 4096 ? got : 0);
        const bool leaked = found.size() >= 5 && found.substr(found.size() - 5) == L"probe";
        text += leaked ? "probe inherited\n" : "probe not inherited\n";
    }
    const std::wstring partial = record + L".tmp";
    FILE* out = _wfopen(partial.c_str(), L"wb");
    if (out == nullptr)
        return 91;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    if (!MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 92;
    const std::wstring hold = variable(L"ZR_HOLD");
    if (!hold.empty()) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
        if (event == nullptr)
            return 93;
        WaitForSingleObject(event, INFINITE);
        CloseHandle(event);
        FILE* released = _wfopen((record + L".released").c_str(), L"wb");
        if (released == nullptr)
            return 94;
        std::fclose(released);
    }
    return static_cast<int>(std::wcstol(variable(L"ZR_EXIT_CODE").c_str(), nullptr, 10));
}

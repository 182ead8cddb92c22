// A DLL planted beside a program under a system DLL's name, as a web site could leave one in a
// Downloads folder. It does nothing but leave a trace when it is loaded: a file named after
// itself in the folder that ZR_PLANTED_TRACES names.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t folder[MAX_PATH];
    wchar_t module[MAX_PATH];
    wchar_t trace[2 * MAX_PATH + 16];
    const DWORD length = GetEnvironmentVariableW(L"ZR_PLANTED_TRACES", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || GetModuleFileNameW(self, module, MAX_PATH) == 0)
        return TRUE;
    const wchar_t* name = wcsrchr(module, L'\\');
    wsprintfW(trace, L"%s\\%s.loaded", folder, name ? name + 1 : module);
    HANDLE file = CreateFileW(trace, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return TRUE;
}

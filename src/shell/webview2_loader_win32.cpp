// Our own WebView2 loader: the two loader functions that the SDK's header declares, defined
// here so that the installer stays one file. The SDK's WebView2Loader.dll would have to ship
// beside the installer, and its static library is built with MSVC and cannot be linked by
// GNU ld. The loader's whole job is to find a runtime, load its EmbeddedBrowserWebView.dll and
// call the environment export that DLL offers; the runtime does everything else.
//
// The runtime is looked for, in this order: the folder the caller names; the folder in
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (a fixed-version runtime); the Evergreen runtime
// registered by its updater, per machine and then per user. A folder named by the caller or
// the variable is binding: when it holds no usable runtime the answer is "not found", never
// another runtime the caller did not ask for.

#include "shell/com_win32.h"
#include "shell/handles_win32.h"

#include <windows.h>

#include <WebView2.h>
#include <array>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <objbase.h>
#include <optional>
#include <string>
#include <vector>

#ifndef ZR_WEBVIEW2_MINIMUM_RUNTIME
#error                                                                                             \
    "ZR_WEBVIEW2_MINIMUM_RUNTIME (four comma-separated numbers) comes from src/shell/CMakeLists.txt"
#endif

namespace {

using zr::shell::win32::ComPtr;
using zr::shell::win32::make_handler;
using zr::shell::win32::ModulePtr;
using zr::shell::win32::RegistryKeyPtr;

// Where the Evergreen runtime's updater records the runtime's folder (the value EBWebView),
// under the runtime's product id. The updater is a 32-bit program, so per machine it writes to
// the 32-bit view of the registry.
constexpr const wchar_t* k_evergreen_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* k_evergreen_value = L"EBWebView";
constexpr const wchar_t* k_folder_variable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* k_runtime_dll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const char* k_environment_export = "CreateWebViewEnvironmentWithOptionsInternal";

using Version = std::array<unsigned, 4>;

// Older runtimes than this lack what the host needs (see src/shell/CMakeLists.txt); such a
// runtime counts as none, so that the player is told to install a current one instead of
// meeting a window that fails later.
constexpr Version k_minimum_version{ZR_WEBVIEW2_MINIMUM_RUNTIME};

// The export's runtime type: the updater's installation, or a fixed-version folder.
enum class RuntimeType : int { Installed = 0, FixedVersion = 1 };

struct Runtime {
    std::filesystem::path dll;
    Version version;
    RuntimeType type;
};

using CreateEnvironmentInternal =
    HRESULT(STDMETHODCALLTYPE*)(BOOL, int, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

const HRESULT k_not_found = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The fixed file version of `dll` from its version resource; nothing when it has none. The
// file's own resource is read rather than the version in the folder's name, which fixed-version
// folders need not carry.
std::optional<Version> file_version(const std::filesystem::path& dll) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(dll.c_str(), 0, size, block.data()))
        return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature != VS_FFI_SIGNATURE)
        return std::nullopt;
    return Version{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                   HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

// The runtime in `folder` when it has the runtime's DLL with a version no older than the
// minimum. Only a fully qualified folder counts: a relative one would be looked up from the
// current folder, which for a downloaded installer is wherever the player happens to be.
std::optional<Runtime> runtime_in(const std::wstring& folder, RuntimeType type) {
    if (folder.empty() || folder.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    const std::filesystem::path base(folder);
    if (!base.is_absolute())
        return std::nullopt;
    std::filesystem::path dll = base / k_runtime_dll;
    const std::optional<Version> version = file_version(dll);
    if (!version || *version < k_minimum_version)
        return std::nullopt;
    return Runtime{std::move(dll), *version, type};
}

// The text of environment variable `name`; nothing when it is unset or empty.
std::optional<std::wstring> environment_text(const wchar_t* name) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(name, text.data(), static_cast<DWORD>(text.size()));
        if (length == 0)
            return std::nullopt;
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        // Too small: `length` is the size needed, terminator included.
        text.resize(length);
    }
}

// The runtime folder the Evergreen updater recorded under `root`; nothing when there is none.
std::optional<std::wstring> evergreen_folder(HKEY root) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, k_evergreen_key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) !=
        ERROR_SUCCESS)
        return std::nullopt;
    const RegistryKeyPtr key(opened);
    // RRF_RT_REG_SZ also ends the text with its terminator when the stored value lacks one.
    for (;;) {
        DWORD bytes = 0;
        if (RegGetValueW(key.get(), nullptr, k_evergreen_value, RRF_RT_REG_SZ, nullptr, nullptr,
                         &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status = RegGetValueW(key.get(), nullptr, k_evergreen_value, RRF_RT_REG_SZ,
                                            nullptr, text.data(), &bytes);
        // The value may have grown between the two reads; ask again for its new size.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        text.resize(std::wcslen(text.c_str()));
        return text;
    }
}

// The runtime to use, in the order described at the top of this file.
std::optional<Runtime> find_runtime(PCWSTR browser_executable_folder) {
    if (browser_executable_folder != nullptr && browser_executable_folder[0] != L'\0')
        return runtime_in(browser_executable_folder, RuntimeType::FixedVersion);
    if (const std::optional<std::wstring> folder = environment_text(k_folder_variable))
        return runtime_in(*folder, RuntimeType::FixedVersion);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (const std::optional<std::wstring> folder = evergreen_folder(root)) {
            if (std::optional<Runtime> runtime = runtime_in(*folder, RuntimeType::Installed))
                return runtime;
        }
    }
    return std::nullopt;
}

// The caller's completion handler, with one put between it and the runtime: the environment
// the runtime answers is asked for ICoreWebView2Environment before it is handed on, as the
// SDK's loader does, so that the caller receives exactly the interface the header's signature
// promises rather than whatever interface pointer the runtime chose to pass.
ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>
handed_on_to(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* inner) {
    return make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [inner = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(inner)](
            HRESULT result, ICoreWebView2Environment* created) {
            ComPtr<ICoreWebView2Environment> environment;
            if (SUCCEEDED(result) && created != nullptr)
                result = created->QueryInterface(IID_ICoreWebView2Environment,
                                                 reinterpret_cast<void**>(environment.put()));
            return inner->Invoke(result, SUCCEEDED(result) ? environment.get() : nullptr);
        });
}

} // namespace

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    if (environmentCreatedHandler == nullptr)
        return E_POINTER;
    const std::optional<Runtime> runtime = find_runtime(browserExecutableFolder);
    if (!runtime)
        return k_not_found;
    // By its full path only, and with the DLL's own folder and System32 as the only places its
    // dependencies come from: a DLL of the same name beside the installer (in the player's
    // Downloads folder, say) must never be the one that runs.
    ModulePtr module(
        LoadLibraryExW(runtime->dll.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    // Through a pointer to a function without parameters, which GCC accepts as the neutral
    // function-pointer type between FARPROC and the export's real signature.
    const auto create = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void (*)()>(GetProcAddress(module.get(), k_environment_export)));
    if (create == nullptr)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    // From here on the runtime's code may be running (its threads, the objects it hands out),
    // and nothing tells us when the last of it ends: the DLL stays loaded for the process.
    static_cast<void>(module.release());
    const auto completed = handed_on_to(environmentCreatedHandler);
    return create(TRUE, static_cast<int>(runtime->type), userDataFolder, environmentOptions,
                  completed.get());
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                    LPWSTR* versionInfo) {
    if (versionInfo == nullptr)
        return E_POINTER;
    *versionInfo = nullptr;
    const std::optional<Runtime> runtime = find_runtime(browserExecutableFolder);
    if (!runtime)
        return k_not_found;
    // Four numbers of at most five digits, three dots and the terminator.
    std::array<wchar_t, 4 * 5 + 3 + 1> text{};
    const int length = std::swprintf(text.data(), text.size(), L"%u.%u.%u.%u", runtime->version[0],
                                     runtime->version[1], runtime->version[2], runtime->version[3]);
    if (length <= 0)
        return E_UNEXPECTED;
    // The caller frees the text with CoTaskMemFree, as the header's contract says.
    const std::size_t bytes = (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t);
    auto* answer = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (answer == nullptr)
        return E_OUTOFMEMORY;
    std::wmemcpy(answer, text.data(), static_cast<std::size_t>(length) + 1);
    *versionInfo = answer;
    return S_OK;
}

// A probe standing in for a WebView2 runtime's EmbeddedBrowserWebView.dll, for the loader's
// tests only. Its one export records the arguments the loader handed it, in the file named by
// ZR_PROBE_RECORD, one "key=value" line each, and completes the handler at once with an
// environment object that answers nothing but QueryInterface (each interface it is asked for
// is recorded too). ZR_PROBE_FAIL makes it complete with E_FAIL and no environment instead.

#include <windows.h>

#include <WebView2.h>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <objbase.h>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    if (text == nullptr)
        return "(none)";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::wstring variable(const wchar_t* name) {
    wchar_t text[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, text, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(text, length) : std::wstring();
}

std::string pointer_text(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// The lines recorded so far, written out once the export returns.
std::string g_record;

void record(const std::string& key, const std::string& value) {
    g_record += key + "=" + value + "\n";
}

// An environment that only answers QueryInterface: the loader must ask it for
// ICoreWebView2Environment, and the caller's handler must receive what that answered.
class ProbeEnvironment final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        wchar_t text[64] = {};
        StringFromGUID2(id, text, 64);
        record("asked", utf8(text));
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ICoreWebView2Environment)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_references{1};
};

} // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL first, int runtime_type, PCWSTR user_data_folder,
        ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    g_record.clear();
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &self);
    wchar_t module[MAX_PATH * 2] = {};
    GetModuleFileNameW(self, module, MAX_PATH * 2);
    record("module", utf8(module));
    record("first", first ? "TRUE" : "FALSE");
    record("type", std::to_string(runtime_type));
    record("user_data", utf8(user_data_folder));
    record("options", pointer_text(options));
    HRESULT answer = E_POINTER;
    if (handler != nullptr) {
        if (!variable(L"ZR_PROBE_FAIL").empty()) {
            answer = handler->Invoke(E_FAIL, nullptr);
        } else {
            auto* environment = new ProbeEnvironment;
            // The runtime hands on an interface pointer; the probe's only one is IUnknown,
            // whose three methods are also the first three of ICoreWebView2Environment.
            answer = handler->Invoke(S_OK, reinterpret_cast<ICoreWebView2Environment*>(
                                               static_cast<IUnknown*>(environment)));
            environment->Release();
        }
    }
    char answer_text[16];
    std::snprintf(answer_text, sizeof answer_text, "0x%08lx", static_cast<unsigned long>(answer));
    record("handler_answered", answer_text);
    const std::wstring file = variable(L"ZR_PROBE_RECORD");
    if (!file.empty()) {
        std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
        out << g_record;
    }
    return S_OK;
}

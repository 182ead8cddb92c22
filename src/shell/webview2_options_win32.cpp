#include "shell/webview2_options_win32.h"

#include <cstring>
#include <utility>

namespace zr::shell::win32 {

LPWSTR co_task_copy(const std::wstring& text) {
    auto bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

namespace {

// A string getter's answer: a fresh copy the caller frees.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr)
        return E_POINTER;
    *out = co_task_copy(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A flag getter's answer.
HRESULT hand_out(bool flag, BOOL* out) {
    if (out == nullptr)
        return E_POINTER;
    *out = flag ? TRUE : FALSE;
    return S_OK;
}

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    SchemeRegistration(std::wstring scheme, bool treat_as_secure, bool has_authority_component)
        : ComObject(IID_ICoreWebView2CustomSchemeRegistration), m_scheme(std::move(scheme)),
          m_treat_as_secure(treat_as_secure), m_has_authority_component(has_authority_component) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        return hand_out(m_scheme, name);
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
        return hand_out(m_treat_as_secure, value);
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
        m_treat_as_secure = value != FALSE;
        return S_OK;
    }
    // The allowed origins are those that may fetch from the scheme besides its own: none.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr)
            return E_POINTER;
        *count = 0;
        *origins = nullptr;
        if (m_allowed_origins.empty())
            return S_OK;
        auto* list =
            static_cast<LPWSTR*>(CoTaskMemAlloc(m_allowed_origins.size() * sizeof(LPWSTR)));
        if (list == nullptr)
            return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < m_allowed_origins.size(); ++i) {
            list[i] = co_task_copy(m_allowed_origins[i]);
            if (list[i] == nullptr) {
                for (std::size_t j = 0; j < i; ++j)
                    CoTaskMemFree(list[j]);
                CoTaskMemFree(list);
                return E_OUTOFMEMORY;
            }
        }
        *count = static_cast<UINT32>(m_allowed_origins.size());
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && origins == nullptr)
            return E_POINTER;
        m_allowed_origins.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
        return hand_out(m_has_authority_component, value);
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
        m_has_authority_component = value != FALSE;
        return S_OK;
    }

private:
    std::wstring m_scheme;
    bool m_treat_as_secure;
    bool m_has_authority_component;
    std::vector<std::wstring> m_allowed_origins;
};

// Two interfaces on one object: the runtime asks the options it is given for
// ICoreWebView2EnvironmentOptions4 to find the custom schemes.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
public:
    EnvironmentOptions(std::wstring target_version,
                       std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes)
        : ComObject(IID_ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions4),
          m_target_version(std::move(target_version)), m_schemes(std::move(schemes)) {}

    // ICoreWebView2EnvironmentOptions
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return hand_out(m_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        m_arguments = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return hand_out(m_language, value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        m_language = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return hand_out(m_target_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        m_target_version = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        return hand_out(m_single_sign_on, value);
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
        m_single_sign_on = value != FALSE;
        return S_OK;
    }

    // ICoreWebView2EnvironmentOptions4: the caller frees the array and releases each entry.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (count == nullptr || registrations == nullptr)
            return E_POINTER;
        *count = 0;
        *registrations = nullptr;
        if (m_schemes.empty())
            return S_OK;
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(m_schemes.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (list == nullptr)
            return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < m_schemes.size(); ++i) {
            list[i] = m_schemes[i].get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(m_schemes.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        if (count > 0 && registrations == nullptr)
            return E_POINTER;
        m_schemes.clear();
        for (UINT32 i = 0; i < count; ++i)
            m_schemes.push_back(
                ComPtr<ICoreWebView2CustomSchemeRegistration>::share(registrations[i]));
        return S_OK;
    }

private:
    std::wstring m_arguments;
    std::wstring m_language;
    std::wstring m_target_version;
    bool m_single_sign_on{false};
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

} // namespace

ComPtr<ICoreWebView2CustomSchemeRegistration>
make_scheme_registration(const std::wstring& scheme, bool treat_as_secure,
                         bool has_authority_component) {
    return ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
        new SchemeRegistration(scheme, treat_as_secure, has_authority_component));
}

ComPtr<ICoreWebView2EnvironmentOptions>
make_environment_options(const std::wstring& target_version,
                         std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes) {
    return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(target_version, std::move(schemes)));
}

} // namespace zr::shell::win32

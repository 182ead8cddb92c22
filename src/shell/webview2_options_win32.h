#pragma once

// Our own environment-options and custom-scheme-registration objects for WebView2: the SDK's
// helper header that defines them needs the Windows Runtime Library, which mingw-w64 lacks.

#include "shell/com_win32.h"

#include <WebView2.h>
#include <string>
#include <vector>

namespace zr::shell::win32 {

// A registration of one custom scheme, as CreateCoreWebView2EnvironmentWithOptions reads it.
ComPtr<ICoreWebView2CustomSchemeRegistration>
make_scheme_registration(const std::wstring& scheme, bool treat_as_secure,
                         bool has_authority_component);

// Environment options answering `target_version` as the target compatible browser version
// and carrying `schemes`; every other option at its default (no extra browser arguments, the
// system's language, no single sign-on).
ComPtr<ICoreWebView2EnvironmentOptions>
make_environment_options(const std::wstring& target_version,
                         std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes);

} // namespace zr::shell::win32

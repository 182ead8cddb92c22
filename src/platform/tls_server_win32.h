#pragma once

// A TLS server as the system's HTTP stack met it: what a session's own check of servers
// (http_transport.h) is handed, and what pinned_roots.h judges. Windows only.

#include <windows.h>

#include <string_view>
#include <wincrypt.h>

namespace zr::platform {

struct TlsServer {
    // The certificate the server presented; its store (hCertStore) also holds the certificates
    // the server sent with it, such as an intermediate CA's.
    const CERT_CONTEXT* certificate{};
    // The host name the request was made for, which the certificate must name.
    std::wstring_view host;
};

} // namespace zr::platform

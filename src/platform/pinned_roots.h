#pragma once

// The certificates of a PEM file as the only roots a TLS server's certificate may chain to:
// what a CA file means to the system's HTTP stack, which takes its trust from the system's
// stores alone. Built on Windows only; elsewhere libcurl reads a CA file itself.

#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace zr::platform {

struct TlsServer; // tls_server_win32.h

// Why a CA file could not be taken.
struct PinnedRootsFailure {
    enum class Cause {
        System,         // the system refused: `code` says why
        UnreadableFile, // the file cannot be read
        NoCertificate,  // the file holds no certificate
    };
    Cause cause{};
    int code{}; // the system's error code, for Cause::System
};

// A set of trusted roots. Copies share one set; judging a server changes nothing of it.
class PinnedRoots {
public:
    // Every certificate of the PEM file at `path` (UTF-8).
    static tl::expected<PinnedRoots, PinnedRootsFailure> load(const std::string& path);

    // Whether `server`'s certificate chains, through the certificates the server sent and the
    // system's stores, to one of these roots with no fault but that root being unknown to the
    // system, and names `server.host` and may serve TLS as the system checks it for any server.
    bool admit(const TlsServer& server) const;

private:
    explicit PinnedRoots(std::shared_ptr<void> store) : m_store(std::move(store)) {}
    std::shared_ptr<void> m_store; // the system's certificate store holding the roots
};

} // namespace zr::platform

#pragma once

// Test support for the release engine: published release folders for zr-mirror (signed with
// support/crypto_support.h), the build's throw-away PKI folders, and loopback sockets for the
// tests that play a server or a port themselves.

#include "release/manifest.h"
#include "support/crypto_support.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zr::test {

// Writes FOLDER/dl/ZarnithRemake.exe and FOLDER/dl/zarnith-launcher.json for `file`, signed
// with `key`; answers the Release in the manifest.
release::Release publish(const std::filesystem::path& folder, std::span<const std::uint8_t> file,
                         const SigningKey& key, const std::string& version = "1.0.0");

// Writes a manifest (any text) as FOLDER/dl/zarnith-launcher.json.
void write_manifest(const std::filesystem::path& folder, const std::string& body);

// One of the two throw-away CAs made for this build tree ("own" or "other"), each a folder with
// ca.pem, server.pem and server.key (a certificate for 127.0.0.1 and localhost), as this
// program opens it.
std::filesystem::path test_pki(const std::string& which);

// `base` with its host 127.0.0.1 asked for as localhost: the name every client checks a
// certificate for (WinHTTP refuses a certificate for an IP address).
std::string via_localhost(std::string base);

// A TCP socket on 127.0.0.1, closed with the object.
class LoopbackSocket {
public:
    // Bound to a free port; listening with `backlog` unless that is negative.
    static LoopbackSocket bound(int backlog);
    // A connection to `port`, started without waiting for it to complete.
    static LoopbackSocket connecting(int port);

    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&&) = delete;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket();

    int port() const;
    // The next connection to this listening socket.
    LoopbackSocket accept() const;
    // What arrives up to and including the first blank line (or until the peer stops).
    std::string receive_head() const;
    void send_all(const std::string& text) const;

private:
    explicit LoopbackSocket(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle;
};

// A loopback port nothing listens on, held for the rest of the test program.
int closed_port();

// A proxy on 127.0.0.1 that wants a password: it answers every request it is sent, a tunnel's
// CONNECT as well as a plain request, with 407 and a Basic challenge, and closes the
// connection. While it lives, this process's environment names it as the proxy for http and
// https and exempts no host, which is where libcurl looks for a proxy (WinHTTP takes the
// system's settings instead).
class PasswordProxy {
public:
    PasswordProxy();
    PasswordProxy(const PasswordProxy&) = delete;
    PasswordProxy& operator=(const PasswordProxy&) = delete;
    ~PasswordProxy();

    // The first line of every request it has answered, in order.
    std::vector<std::string> request_lines() const;

private:
    void serve();

    LoopbackSocket m_listener;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

// Whether the client under test refuses a single header line longer than the head cap. Not
// under Wine: its WinHTTP cuts a long header line short and hands on the rest of the head (a
// line of 2,000 bytes arrives as a head of about 1.5 KB in all), so the client never sees the
// line's length. Windows' own WinHTTP is documented to fail such a head itself
// (WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE), which cannot be run here.
#ifdef _WIN32
inline constexpr bool k_header_line_capped = false;
#else
inline constexpr bool k_header_line_capped = true;
#endif

} // namespace zr::test

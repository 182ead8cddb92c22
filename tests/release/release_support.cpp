#include "release_support.h"

#include "install/launcher_file.h"
#include "release/mirrors.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zr::test {

release::Release publish(const std::filesystem::path& folder, std::span<const std::uint8_t> file,
                         const SigningKey& key, const std::string& version) {
    release::Release record{
        .version = version, .size = file.size(), .signature = key.sign_release(file)};
    write_text(folder / "dl" / std::string(install::k_launcher_file_name),
               std::string(file.begin(), file.end()));
    write_manifest(folder, release::release_to_json(record).dump());
    return record;
}

void write_manifest(const std::filesystem::path& folder, const std::string& body) {
    write_text(folder / "dl" / std::string(release::k_manifest_name), body);
}

std::filesystem::path test_pki(const std::string& which) {
    std::filesystem::path folder = std::filesystem::path(ZR_TEST_PKI_DIR) / which;
#ifdef _WIN32
    // Made natively: under Wine the build machine's root is drive Z:.
    return "Z:" + folder.generic_string();
#else
    return folder;
#endif
}

std::string via_localhost(std::string base) {
    const std::string numeric = "127.0.0.1";
    if (const auto at = base.find(numeric); at != std::string::npos)
        base.replace(at, numeric.size(), "localhost");
    return base;
}

namespace {

#ifdef _WIN32
using Handle = SOCKET;
constexpr Handle k_invalid = INVALID_SOCKET;
int last_error() {
    return WSAGetLastError();
}
void close_handle(Handle handle) {
    ::closesocket(handle);
}
#else
using Handle = int;
constexpr Handle k_invalid = -1;
int last_error() {
    return errno;
}
void close_handle(Handle handle) {
    ::close(handle);
}
#endif

Handle new_socket() {
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    });
    const Handle handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
    const Handle handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (handle == k_invalid)
        throw std::runtime_error("socket failed: " + std::to_string(last_error()));
    return handle;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

Handle handle_of(std::intptr_t value) {
    return static_cast<Handle>(value);
}

} // namespace

LoopbackSocket LoopbackSocket::bound(int backlog) {
    const Handle handle = new_socket();
    LoopbackSocket socket(static_cast<std::intptr_t>(handle));
    sockaddr_in address = loopback(0);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback port: " + std::to_string(last_error()));
    if (backlog >= 0 && ::listen(handle, backlog) != 0)
        throw std::runtime_error("cannot listen: " + std::to_string(last_error()));
    return socket;
}

LoopbackSocket LoopbackSocket::connecting(int port) {
    const Handle handle = new_socket();
    LoopbackSocket socket(static_cast<std::intptr_t>(handle));
#ifdef _WIN32
    u_long non_blocking = 1;
    ::ioctlsocket(handle, FIONBIO, &non_blocking);
    const int pending = WSAEWOULDBLOCK;
#else
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    const int pending = EINPROGRESS;
#endif
    const sockaddr_in address = loopback(port);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        last_error() != pending)
        throw std::runtime_error("cannot start a connection: " + std::to_string(last_error()));
    return socket;
}

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = static_cast<std::intptr_t>(k_invalid);
}

LoopbackSocket::~LoopbackSocket() {
    if (handle_of(m_handle) != k_invalid)
        close_handle(handle_of(m_handle));
}

int LoopbackSocket::port() const {
    sockaddr_in address{};
#ifdef _WIN32
    int length = sizeof address;
#else
    socklen_t length = sizeof address;
#endif
    if (::getsockname(handle_of(m_handle), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("getsockname failed: " + std::to_string(last_error()));
    return ntohs(address.sin_port);
}

LoopbackSocket LoopbackSocket::accept() const {
    const Handle handle = ::accept(handle_of(m_handle), nullptr, nullptr);
    if (handle == k_invalid)
        throw std::runtime_error("accept failed: " + std::to_string(last_error()));
    return LoopbackSocket(static_cast<std::intptr_t>(handle));
}

std::string LoopbackSocket::receive_head() const {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(handle_of(m_handle), buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

void LoopbackSocket::send_all(const std::string& text) const {
#ifdef _WIN32
    const int flags = 0;
#else
    const int flags = MSG_NOSIGNAL; // a peer that went away is the test's failure, not a signal
#endif
    std::size_t done = 0;
    while (done < text.size()) {
#ifdef _WIN32
        const int length = static_cast<int>(text.size() - done);
#else
        const std::size_t length = text.size() - done;
#endif
        const auto sent = ::send(handle_of(m_handle), text.data() + done, length, flags);
        if (sent <= 0)
            throw std::runtime_error("send failed: " + std::to_string(last_error()));
        done += static_cast<std::size_t>(sent);
    }
}

int closed_port() {
    // The socket stays bound (without listening) for the rest of the test program, so that
    // connecting to its port is refused and no mirror started later can be given the port.
    static std::mutex mutex;
    static std::deque<LoopbackSocket> held;
    const std::lock_guard lock(mutex);
    held.push_back(LoopbackSocket::bound(-1));
    return held.back().port();
}

namespace {

// Sets (or, with an empty value, removes) an environment variable of this process, where
// both the C runtime and the system see it.
void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

// The variables a client reads its proxy from; the ones that would exempt loopback go.
constexpr const char* k_proxy_variables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY"};
constexpr const char* k_exemption_variables[] = {"no_proxy", "NO_PROXY"};

} // namespace

PasswordProxy::PasswordProxy() : m_listener(LoopbackSocket::bound(8)) {
    const std::string address = "http://127.0.0.1:" + std::to_string(m_listener.port());
    for (const char* name : k_proxy_variables)
        set_variable(name, address);
    for (const char* name : k_exemption_variables)
        set_variable(name, "");
    m_thread = std::thread([this] { serve(); });
}

PasswordProxy::~PasswordProxy() {
    for (const char* name : k_proxy_variables)
        set_variable(name, "");
    m_stopping = true;
    try {
        // Wakes the accept with a connection of its own.
        const LoopbackSocket wake = LoopbackSocket::connecting(m_listener.port());
        m_thread.join();
    } catch (const std::exception&) {
        m_thread.detach();
    }
}

std::vector<std::string> PasswordProxy::request_lines() const {
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

void PasswordProxy::serve() {
    const std::string refusal = "proxy authentication required\n";
    while (!m_stopping) {
        std::optional<LoopbackSocket> client;
        try {
            client.emplace(m_listener.accept());
        } catch (const std::exception&) {
            return; // the listener broke: the clients' connections are refused from now on
        }
        if (m_stopping)
            return;
        try {
            const std::string head = client->receive_head();
            if (head.empty())
                continue;
            {
                const std::lock_guard lock(m_mutex);
                m_lines.push_back(head.substr(0, head.find("\r\n")));
            }
            client->send_all("HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"mirrors\"\r\n"
                             "Content-Type: text/plain\r\nContent-Length: " +
                             std::to_string(refusal.size()) + "\r\nConnection: close\r\n\r\n" +
                             refusal);
        } catch (const std::exception&) {
            // A client that went away before its answer; the next one is served.
        }
    }
}

} // namespace zr::test

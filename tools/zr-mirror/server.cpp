#include "server.h"

#include "faults.h"
#include "http.h"
#include "options.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zr::mirror {

namespace {

void serve_connection(Fd socket, SSL_CTX* tls, const Options& options) {
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        if (!ssl)
            return;
        SSL_set_fd(ssl, socket.get());
    }
    const int fd = socket.get();
    Stream stream(std::move(socket), ssl);
    // Refusing everything closes before any TLS handshake, like a server that is down.
    if (options.every_path && refuses_connections(*options.every_path) && options.by_path.empty())
        return;
    if (ssl && SSL_accept(ssl) != 1)
        return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    while (auto request = read_request(stream, pending))
        if (!answer(stream, options, *request))
            break;
}

} // namespace

long Stream::read(char* buffer, std::size_t size) {
    if (m_ssl) {
        const int got =
            SSL_read(m_ssl.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        return got > 0 ? got : -1;
    }
    const ssize_t got = ::recv(m_socket.get(), buffer, size, 0);
    return got > 0 ? static_cast<long>(got) : -1;
}

bool Stream::write(std::string_view data) {
    while (!data.empty()) {
        long sent;
        if (m_ssl) {
            sent = SSL_write(m_ssl.get(), data.data(),
                             static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
        } else {
            sent =
                static_cast<long>(::send(m_socket.get(), data.data(), data.size(), MSG_NOSIGNAL));
        }
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// sendfile for plain connections (the fast path the benchmarks rely on), large reads and TLS
// writes otherwise.
bool Stream::send_file(int file, std::uint64_t offset, std::uint64_t count) {
    if (!m_ssl) {
        auto position = static_cast<off_t>(offset);
        while (count > 0) {
            const ssize_t sent = ::sendfile(m_socket.get(), file, &position,
                                            std::min<std::uint64_t>(count, 1 << 30));
            if (sent <= 0)
                return false;
            count -= static_cast<std::uint64_t>(sent);
        }
        return true;
    }
    std::vector<char> buffer(1 << 20);
    while (count > 0) {
        const ssize_t got =
            ::pread(file, buffer.data(), std::min<std::uint64_t>(count, buffer.size()),
                    static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        if (!write(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return false;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

void Stream::wait_for_close() {
    char sink[4096];
    for (;;) {
        pollfd entry{.fd = m_socket.get(), .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
            return;
        if (::recv(m_socket.get(), sink, sizeof sink, 0) <= 0)
            return;
    }
}

int serve(const Options& options) {
    std::signal(SIGPIPE, SIG_IGN);
    Owned<SSL_CTX, SSL_CTX_free> tls;
    if (!options.cert.empty()) {
        tls.reset(SSL_CTX_new(TLS_server_method()));
        if (!tls || SSL_CTX_use_certificate_chain_file(tls.get(), options.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls.get(), options.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tls.get()) != 1) {
            std::fprintf(stderr, "zr-mirror: cannot use %s and %s: %s\n", options.cert.c_str(),
                         options.key.c_str(), ERR_error_string(ERR_get_error(), nullptr));
            return 1;
        }
    }

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 128) != 0) {
        std::fprintf(stderr, "zr-mirror: cannot listen on 127.0.0.1:%u: %s\n", options.port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening %s://127.0.0.1:%u\n", tls ? "https" : "http", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            std::fprintf(stderr, "zr-mirror: accept: %s\n", std::strerror(errno));
            return 1;
        }
        std::thread(serve_connection, std::move(client), tls.get(), std::cref(options)).detach();
    }
}

} // namespace zr::mirror

#pragma once

// The server loop: listening on 127.0.0.1, TLS when a certificate is given, and one thread per
// connection that reads requests and has them answered (http.h).

#include "base/deleter.h"
#include "platform/fd.h"

#include <cstdint>
#include <memory>
#include <openssl/ssl.h>
#include <string_view>
#include <utility>

namespace zr::mirror {

struct Options;

using platform::Fd;

// One client connection, plain or TLS.
class Stream {
public:
    Stream(Fd socket, SSL* ssl) : m_socket(std::move(socket)), m_ssl(ssl) {}

    // Reads what has arrived, up to `size` bytes; -1 once the client closed or failed.
    long read(char* buffer, std::size_t size);
    // Sends all of `data`; false if the client went away.
    bool write(std::string_view data);
    // Sends `count` bytes of `file` from `offset`; false if the file or the client failed.
    bool send_file(int file, std::uint64_t offset, std::uint64_t count);
    // Waits until the client goes away, sending nothing.
    void wait_for_close();

private:
    Fd m_socket;
    Owned<SSL, SSL_free> m_ssl;
};

// Serves `options` until the process is killed; the exit status when it cannot go on.
int serve(const Options& options);

} // namespace zr::mirror

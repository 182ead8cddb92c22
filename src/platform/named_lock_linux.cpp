#include "platform/named_lock.h"
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace zr::platform {

namespace {

// The abstract address (a leading NUL: no file in any folder) for `name`, with the user's
// id in it so that two users installing at once never meet.
sockaddr_un address_of(std::string_view name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text =
        "zarnith-remake/" + std::to_string(geteuid()) + "/" + std::string(name);
    const std::size_t size = std::min(text.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, text.data(), size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

// Whether the process listening at `address` runs as this user: only then is the lock
// really held by one of ours. Anyone may bind an abstract address, so one held by another
// user proves nothing and must not stop this user's install.
bool held_by_this_user(const sockaddr_un& address, socklen_t length) {
    // Between its bind and its listen a holder refuses connections; a few tries a
    // millisecond apart cover that instant. The probe never waits: a full queue answers at
    // once instead of blocking until the holder ends.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int probe = open_socket_closed_on_exec(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (probe < 0)
            return false;
        const bool connected =
            connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        const bool refused = !connected && errno == ECONNREFUSED;
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool ours = connected &&
                          getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                          peer.uid == geteuid();
        close(probe);
        if (!refused)
            return ours;
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

} // namespace

NamedLock NamedLock::try_take(std::string_view name) {
    socklen_t length = 0;
    const auto address = address_of(name, length);
    const int socket = open_socket_closed_on_exec(AF_UNIX, SOCK_STREAM, 0);
    if (socket < 0)
        return NamedLock(State::Unavailable, -1);
    // Listening lets a second installer ask who holds the address (SO_PEERCRED). Nothing
    // accepts, so each question stays queued while the lock is held: the queue is as long
    // as the system allows.
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        listen(socket, SOMAXCONN) == 0)
        return NamedLock(State::Taken, socket);
    const bool in_use = errno == EADDRINUSE;
    close(socket);
    if (in_use && held_by_this_user(address, length))
        return NamedLock(State::HeldElsewhere, -1);
    return NamedLock(State::Unavailable, -1);
}

void NamedLock::close_handle(long long handle) noexcept {
    close(static_cast<int>(handle));
}

} // namespace zr::platform

#include "platform/socket.h"

#include <sys/socket.h>

namespace zr::platform {

int open_socket_closed_on_exec(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

} // namespace zr::platform

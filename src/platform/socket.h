#pragma once

// Sockets for clients that open their own connections (the HTTP client hands this to
// libcurl, which on its own opens sockets that a started program would inherit).

namespace zr::platform {

// Opens a socket like socket(2) that is closed on exec, so that no program we start
// inherits it; the flag is set atomically with the opening, leaving no window for a
// concurrent start. Answers the descriptor, or -1 with the system's error left in errno.
int open_socket_closed_on_exec(int family, int type, int protocol);

} // namespace zr::platform

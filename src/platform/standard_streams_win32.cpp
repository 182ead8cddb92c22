#include "platform/standard_streams.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace zr::platform {

// In text mode the C runtime writes "\n" as "\r\n", which changes the bytes of every line
// written, and takes a Ctrl-Z byte read for the end of the input.
void use_binary_standard_streams() {
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
}

} // namespace zr::platform

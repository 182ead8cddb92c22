#include "platform/standard_streams.h"

namespace zr::platform {

// POSIX streams carry bytes as they are.
void use_binary_standard_streams() {}

} // namespace zr::platform

#include "platform/library_search.h"

namespace zr::platform {

// The dynamic loader searches only the system's folders and the ones a program was linked
// with; ours are linked with no run path, so there is nothing to restrict.
void restrict_library_search() {}

} // namespace zr::platform

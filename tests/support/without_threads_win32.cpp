#include "without_threads.h"

namespace zr::test {

// Windows has no per-user or per-job limit on threads that a test could lower, and starving
// the process of address space would fail far more than thread creation. The tests that need
// a refused thread run on the POSIX systems.
std::optional<std::string> run_without_new_threads(const std::function<std::string()>&,
                                                   std::string& why_not) {
    why_not = "Windows offers no limit on new threads that a test can set";
    return std::nullopt;
}

} // namespace zr::test

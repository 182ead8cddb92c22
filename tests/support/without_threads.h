#pragma once

// Test support: runs code in a child process that the system refuses every new thread, so
// that the real thread creation fails as it does when a machine has run out of them.

#include <functional>
#include <optional>
#include <string>

namespace zr::test {

// Runs `work` in a forked child whose user may not start another process or thread (its
// RLIMIT_NPROC is 0; root first becomes the unprivileged "nobody", which the limit binds)
// and answers the text `work` returned. Nothing when the child could not be so limited;
// the reason is then in `why_not`.
std::optional<std::string> run_without_new_threads(const std::function<std::string()>& work,
                                                   std::string& why_not);

} // namespace zr::test

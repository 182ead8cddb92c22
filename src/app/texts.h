#pragma once

// Every text of the installer's start-up, in one place. There is no window to show them in
// yet (or any more): each goes to standard error as one line. The two lead-ins name the
// start-up step that failed around the failure's own text; nothing adds another.

#include <string>
#include <string_view>

namespace zr::app {

// A built-in part that is unusable.
inline constexpr std::string_view k_page_without_index = "the built-in page has no /index.html";
inline constexpr std::string_view k_icon_not_rgba_png =
    "the built-in window icon is not a 32x32 RGBA PNG image";

// "unable to create thread with 8MiB stack: REASON", the system's reason.
inline std::string context_thread_failure(std::string_view reason) {
    return "unable to create thread with 8MiB stack: " + std::string(reason);
}

// "creating the application context failed: TEXT" around the context's own failure.
inline std::string context_failure(std::string_view text) {
    return "creating the application context failed: " + std::string(text);
}

// "running the application failed: TEXT" around the shell's own failure.
inline std::string run_failure(std::string_view text) {
    return "running the application failed: " + std::string(text);
}

} // namespace zr::app

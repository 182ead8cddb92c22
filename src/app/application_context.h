#pragma once

// The application context the installer's window is started with: identity, window settings,
// window icon and the embedded page, all fixed when the executable is built.

#include "base/result.h"
#include "shell/shell.h"

#include <cstddef>

namespace zr::app {

// The context of this executable. Fails when a built-in part is unusable (a page without its
// default document, a window icon that is not a 32x32 RGBA PNG image).
Result<shell::ApplicationContext> build_application_context();

// The stack of the thread the context is built on.
inline constexpr std::size_t k_context_stack_size = 8 * 1024 * 1024;

// Runs build_application_context() on a new thread with a stack of `stack_size` bytes and
// waits for it. Fails with "unable to create thread with 8MiB stack" and the system's reason
// when the thread cannot be made.
Result<shell::ApplicationContext>
build_context_on_thread(std::size_t stack_size = k_context_stack_size);

// Whether `png` is a PNG image of `width` x `height` pixels, 8-bit RGBA, judged by its
// signature and header chunk.
bool is_rgba_png(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height);

} // namespace zr::app

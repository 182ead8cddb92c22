#pragma once

// The installer's Win32 window without what it shows: its class (background, icons), style,
// size and place, frame and shadow, and what the page's window operations read of it. The
// Windows shell puts the web view inside and answers the window's messages.

#include "shell/handles_win32.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

#include <windows.h>

#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace zr::shell::win32 {

// The class's brush and icons, kept while the class is registered.
struct WindowClassResources {
    BrushPtr background;
    IconPtr icon;
    IconPtr small_icon;
};

// Which step of opening the window failed, and the system's code for it.
struct WindowRefusal {
    enum class Step { RegisterClass, CreateWindow };
    Step step;
    HRESULT result;
};

// Registers the window class with `procedure` and makes the window of `settings`, framed only
// by the system's shadow, in the middle of the work area of the monitor under the pointer at
// that monitor's DPI, then shows it in front. `creator` arrives with WM_NCCREATE as
// CREATESTRUCTW::lpCreateParams; `resources` keeps what the class holds.
tl::expected<HWND, WindowRefusal> open_window(const WindowSettings& settings, WNDPROC procedure,
                                              void* creator, WindowClassResources& resources);

// Unregisters the class of open_window, once its window is gone.
void unregister_window_class();

// Hands `window` to the system's move loop, as from a title bar, while the press that asked
// for it is still held; after a quick click that has already ended, nothing.
void start_moving(HWND window);

// The window's title.
std::string window_title(HWND window);

// Whether the user's setting for apps is the dark theme.
bool apps_prefer_dark_theme();

// What the system says of `window` right now.
WindowState window_state(HWND window);

// The scale of `dpi` (120 DPI is 1.25), and of the monitor `window` is on.
double scale_of(UINT dpi);
double window_scale(HWND window);

// In physical pixels (per-monitor-v2 awareness), as the page's queries answer.
Position client_position(HWND window);
Position frame_position(HWND window);
Size client_size(HWND window);
Size frame_size(HWND window);
Position cursor_position();

// The monitor `window` is on (or the nearest), the primary one, every one, and the one at
// `point` (none off every monitor).
std::optional<Monitor> monitor_of_window(HWND window);
std::optional<Monitor> primary_monitor();
std::vector<Monitor> all_monitors();
std::optional<Monitor> monitor_at(Position point);

} // namespace zr::shell::win32

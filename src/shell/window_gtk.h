#pragma once

// The installer's GTK window without what it shows: its creation settings, size and place,
// icon and background, and what the page's window operations read of it. The GTK shell puts
// the web view inside and wires the window's signals.

#include "base/result.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

#include <cstdint>
#include <gtk/gtk.h>
#include <optional>
#include <span>
#include <vector>

namespace zr::shell::gtk {

// Makes the window of `settings`, unshown, in the middle of the screen, with `icon_png` as its
// icon and the settings' background painted from its first frame. GTK owns the window until it
// is destroyed.
Result<GtkWidget*> open_window(const WindowSettings& settings,
                               std::span<const std::uint8_t> icon_png);

// Hands `window` to the window manager's move, as from a title bar, from the press at `time`
// (GDK_CURRENT_TIME when none was seen).
void start_moving(GtkWidget* window, guint32 time);

// Maximizes `window`, or gives it back its size when it is maximized.
void toggle_maximized(GtkWidget* window);

// Whether the user's GTK setting prefers the dark theme.
bool prefers_dark_theme();

// What GDK says of `window` right now.
WindowState window_state(GtkWidget* window);

// The scale of the monitor `window` is on; GTK scales by whole numbers.
int window_scale(GtkWidget* window);

// In physical pixels, as the page's queries answer (GDK measures in logical ones). The client
// is what the window holds.
Position client_position(GtkWidget* window);
Position frame_position(GtkWidget* window);
Size client_size(GtkWidget* window);
Size frame_size(GtkWidget* window);
Position cursor_position(GtkWidget* window);

// The monitor `window` is on, the primary one, every one of its display, and the one at
// `point`.
std::optional<Monitor> monitor_of_window(GtkWidget* window);
std::optional<Monitor> primary_monitor(GtkWidget* window);
std::vector<Monitor> all_monitors(GtkWidget* window);
std::optional<Monitor> monitor_at(GtkWidget* window, Position point);

} // namespace zr::shell::gtk

#include "shell/window_gtk.h"

#include "shell/gtk_handles.h"
#include "shell/texts.h"

#include <cstdio>
#include <string>

namespace zr::shell::gtk {

namespace {

std::optional<Monitor> monitor_of(GdkMonitor* monitor) {
    if (monitor == nullptr)
        return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? std::optional<std::string>(model) : std::nullopt,
                   {area.x * scale, area.y * scale},
                   {area.width * scale, area.height * scale},
                   static_cast<double>(scale)};
}

// The pointer's place on the screen, in logical pixels.
Position pointer_position(GtkWidget* window) {
    int x = 0, y = 0;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
}

GdkRectangle frame_extents(GtkWidget* window) {
    GdkRectangle frame{};
    if (GdkWindow* gdk_window = gtk_widget_get_window(window))
        gdk_window_get_frame_extents(gdk_window, &frame);
    return frame;
}

} // namespace

Result<GtkWidget*> open_window(const WindowSettings& settings,
                               std::span<const std::uint8_t> icon_png) {
    // The window is painted by GTK CSS from its first frame, before the web process has drawn
    // anything: the web view's own background alone leaves a white flash while it starts.
    char css[96];
    std::snprintf(css, sizeof css, "window#zr-main { background-color: #%02X%02X%02X; }",
                  settings.background.red, settings.background.green, settings.background.blue);
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader ||
        !gdk_pixbuf_loader_write(loader.get(), icon_png.data(), icon_png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return fail(std::string(k_icon_unreadable));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr)
        return fail(std::string(k_icon_unreadable));

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Named so that the dark background stays off the folder dialog's window.
    gtk_widget_set_name(widget, "zr-main");
    auto* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_decorated(window, settings.decorated);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_icon(window, pixbuf);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    return widget;
}

void start_moving(GtkWidget* window, guint32 time) {
    Position pointer = pointer_position(window);
    // The window manager takes over from the press as if the frame's title bar had been
    // pressed.
    gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, pointer.x, pointer.y, time);
}

void toggle_maximized(GtkWidget* window) {
    if (window_state(window).maximized)
        gtk_window_unmaximize(GTK_WINDOW(window));
    else
        gtk_window_maximize(GTK_WINDOW(window));
}

bool prefers_dark_theme() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

WindowState window_state(GtkWidget* widget) {
    auto* window = GTK_WINDOW(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
    auto has = [&](GdkWindowState flag) { return (state & flag) != 0; };
    return {
        .fullscreen = has(GDK_WINDOW_STATE_FULLSCREEN),
        .minimized = has(GDK_WINDOW_STATE_ICONIFIED),
        .maximized = has(GDK_WINDOW_STATE_MAXIMIZED),
        .focused = gtk_window_is_active(window) != FALSE,
        .decorated = gtk_window_get_decorated(window) != FALSE,
        .resizable = gtk_window_get_resizable(window) != FALSE,
        .closable = gtk_window_get_deletable(window) != FALSE,
        .visible = gtk_widget_get_visible(widget) != FALSE,
        .enabled = gtk_widget_get_sensitive(widget) != FALSE,
        .always_on_top = has(GDK_WINDOW_STATE_ABOVE),
    };
}

int window_scale(GtkWidget* window) {
    return gtk_widget_get_scale_factor(window);
}

Position client_position(GtkWidget* window) {
    int x = 0, y = 0;
    if (GdkWindow* gdk_window = gtk_widget_get_window(window))
        gdk_window_get_origin(gdk_window, &x, &y);
    int scale = window_scale(window);
    return {x * scale, y * scale};
}

Position frame_position(GtkWidget* window) {
    GdkRectangle frame = frame_extents(window);
    int scale = window_scale(window);
    return {frame.x * scale, frame.y * scale};
}

Size client_size(GtkWidget* window) {
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    if (content == nullptr)
        return {};
    int scale = window_scale(window);
    return {gtk_widget_get_allocated_width(content) * scale,
            gtk_widget_get_allocated_height(content) * scale};
}

Size frame_size(GtkWidget* window) {
    GdkRectangle frame = frame_extents(window);
    int scale = window_scale(window);
    return {frame.width * scale, frame.height * scale};
}

Position cursor_position(GtkWidget* window) {
    Position pointer = pointer_position(window);
    int scale = window_scale(window);
    return {pointer.x * scale, pointer.y * scale};
}

std::optional<Monitor> monitor_of_window(GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window == nullptr)
        return std::nullopt;
    return monitor_of(
        gdk_display_get_monitor_at_window(gtk_widget_get_display(window), gdk_window));
}

std::optional<Monitor> primary_monitor(GtkWidget* window) {
    return monitor_of(gdk_display_get_primary_monitor(gtk_widget_get_display(window)));
}

std::vector<Monitor> all_monitors(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (auto monitor = monitor_of(gdk_display_get_monitor(display, i)))
            out.push_back(*monitor);
    }
    return out;
}

std::optional<Monitor> monitor_at(GtkWidget* window, Position point) {
    int scale = window_scale(window);
    return monitor_of(gdk_display_get_monitor_at_point(gtk_widget_get_display(window),
                                                       point.x / scale, point.y / scale));
}

} // namespace zr::shell::gtk

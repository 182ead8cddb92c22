#include "assets/permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace zr::assets {
namespace {

// The grant of the main window. Anything not listed is refused: the page cannot resize, move
// (other than by dragging), hide or re-style the window, or open windows.
constexpr auto k_granted = std::to_array<std::string_view>({
    // Window: the page's title strip (minimise, close, drag, the drag region's maximise
    // toggle) and the read-only queries.
    "window.minimize",
    "window.close",
    "window.start_dragging",
    "window.toggle_maximize",
    "window.title",
    "window.theme",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.scale_factor",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.is_always_on_top",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    "window.monitor_from_point",
    "window.cursor_position",
    "window.get_all_windows",
    "window.activity_name",
    "window.scene_identifier",
    // Events.
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // Web view.
    "webview.get_all_webviews",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // Application.
    "app.name",
    "app.version",
    "app.identifier",
    "app.bundle_type",
    "app.shell_version",
    "app.supports_multiple_windows",
    "app.register_listener",
    "app.remove_listener",
    // Paths.
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    // Images: create and query.
    "image.new",
    "image.from_bytes",
    "image.rgba",
    "image.size",
    // Menus: create, fill and query.
    "menu.new",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.items",
    "menu.get",
    "menu.text",
    "menu.is_enabled",
    "menu.is_checked",
    // Tray icons: create and update.
    "tray.new",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    // Resources.
    "resources.close",
});

constexpr std::array<std::string_view, 9> k_areas{"window", "event", "webview", "app",      "path",
                                                  "image",  "menu",  "tray",    "resources"};

} // namespace

std::span<const std::string_view> granted_operations() {
    return k_granted;
}

bool is_shell_operation(std::string_view name) {
    auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    auto area = name.substr(0, dot);
    return std::find(k_areas.begin(), k_areas.end(), area) != k_areas.end();
}

Result<void> check_permission(std::string_view window, std::string_view operation) {
    if (window == k_main_window &&
        std::find(k_granted.begin(), k_granted.end(), operation) != k_granted.end())
        return {};
    return fail(std::string(operation) + " not allowed on window " + std::string(window));
}

} // namespace zr::assets

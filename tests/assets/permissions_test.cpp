#include "assets/permissions.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace zr::assets {
namespace {

TEST(Permissions, GrantsTheMainWindowItsListAndNothingElse) {
    struct Case {
        std::string_view window;
        std::string_view operation;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "window.minimize", true},
        {"main", "window.close", true},
        {"main", "window.start_dragging", true},
        {"main", "window.toggle_maximize", true},
        {"main", "window.inner_size", true},
        {"main", "window.is_always_on_top", true},
        {"main", "window.scene_identifier", true},
        {"main", "event.listen", true},
        {"main", "event.emit_to", true},
        {"main", "webview.get_all_webviews", true},
        {"main", "app.identifier", true},
        {"main", "path.resolve_directory", true},
        {"main", "resources.close", true},
        {"main", "window.set_size", false},
        {"main", "window.set_position", false},
        {"main", "window.hide", false},
        {"main", "window.set_decorations", false},
        {"main", "window.maximize", false},
        {"main", "window.create", false},
        {"main", "webview.create", false},
        {"main", "window.Minimize", false}, // names are exact
        {"main", "window.minimize ", false},
        {"second", "window.minimize", false}, // granted to "main" only
        {"Main", "window.minimize", false},
    };
    for (const auto& c : cases) {
        auto allowed = check_permission(c.window, c.operation);
        EXPECT_EQ(static_cast<bool>(allowed), c.allowed) << c.window << " " << c.operation;
        if (!c.allowed && !allowed) {
            EXPECT_EQ(allowed.error(),
                      std::string(c.operation) + " not allowed on window " + std::string(c.window));
        }
    }
}

TEST(Permissions, EveryGrantIsAShellOperationAndListedOnce) {
    std::set<std::string_view> seen;
    for (auto operation : granted_operations()) {
        EXPECT_TRUE(is_shell_operation(operation)) << operation;
        EXPECT_TRUE(seen.insert(operation).second) << "listed twice: " << operation;
    }
}

TEST(Permissions, TellsShellOperationsFromCommands) {
    struct Case {
        std::string_view name;
        bool shell;
    };
    const Case cases[] = {
        {"window.minimize", true}, {"window.set_size", true}, {"tray.new", true},
        {"get_release", false},    {"start_install", false},  {"window", false},
        {"foo.bar", false},        {".minimize", false},      {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_shell_operation(c.name), c.shell) << c.name;
}

} // namespace
} // namespace zr::assets

#include "shell/web_view_gtk.h"

#include "shell/page_server.h"

#include <array>
#include <vector>

namespace zr::shell {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Top level and subframes alike: the page's own origin only. Script messages do not
        // say which frame sent them, so no other document may ever be loaded.
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_page_uri(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return FALSE;
    }
    return FALSE;
}

// The web engine's own menu offers going back and forward, stopping and reloading: a reload in
// the middle of an install would bring back the idle view while the install runs on. Only the
// clipboard items stay (a text field's cut, copy, paste and select all; copy of a selection);
// where none is left, no menu opens at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    constexpr std::array k_kept = {
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    };
    std::vector<WebKitContextMenuAction> offered;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto action = webkit_context_menu_item_get_stock_action(
            static_cast<WebKitContextMenuItem*>(item->data));
        for (auto kept : k_kept) {
            if (action == kept)
                offered.push_back(action);
        }
    }
    webkit_context_menu_remove_all(menu);
    if (offered.empty())
        return TRUE;
    for (auto action : offered) {
        // Select all stands apart from the three that move text, as in any text field.
        if (action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL && offered.size() > 1)
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    }
    return FALSE;
}

// Zoom shortcuts off.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    if ((event->state & GDK_CONTROL_MASK) == 0)
        return FALSE;
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) != 0;
}

} // namespace

void hold_to_the_page(GtkWidget* window, WebKitWebView* view) {
    // On the window, ahead of the web view, so that zoom keys never reach it.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    // Pinch gestures zoom without any key: put the level back.
    g_signal_connect(view, "notify::zoom-level",
                     G_CALLBACK(+[](WebKitWebView* zoomed, GParamSpec*, gpointer) {
                         if (webkit_web_view_get_zoom_level(zoomed) != 1.0)
                             webkit_web_view_set_zoom_level(zoomed, 1.0);
                     }),
                     nullptr);
    // The page may ask for nothing the web view would grant on its own (geolocation,
    // notifications, media devices).
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
}

} // namespace zr::shell

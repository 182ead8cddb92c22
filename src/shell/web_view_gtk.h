#pragma once

// What the page may not do in its WebKit view, kept apart from the window and the bridge.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zr::shell {

// Holds `view`, inside `window`, to the installer's page: navigation within the page's own
// origin only, no new windows, no permissions, no zoom by keys, wheel or pinch, and a context
// menu of clipboard items only.
void hold_to_the_page(GtkWidget* window, WebKitWebView* view);

} // namespace zr::shell

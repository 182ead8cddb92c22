#pragma once

// The page's side of the bridge: the script the shell injects before any page script runs.
// The messages that cross the bridge are read and written by bridge/envelope.h.

#include <string_view>

namespace zr::shell {

// The script that defines window.__ZR_SHELL__ = {invoke, listen} (src/shell/bridge.js). On
// WebKit it posts each call to the message handler named k_message_handler and receives event
// batches through window.__ZR_SHELL_DELIVER__(batch); on WebView2 it posts through
// chrome.webview and receives replies and batches as web messages.
std::string_view bridge_script();

inline constexpr std::string_view k_message_handler = "zr";

} // namespace zr::shell

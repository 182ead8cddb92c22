#pragma once

// Which of the shell's own operations the page may call. The five commands are not subject
// to this; everything the shell itself offers is named "<area>.<operation>".

#include "base/result.h"

#include <span>
#include <string_view>

namespace zr::assets {

// The label of the one window, the only one granted anything.
inline constexpr std::string_view k_main_window = "main";

// Every operation granted to the main window, by area.
std::span<const std::string_view> granted_operations();

// Whether `name` addresses the shell itself (its area is one of the shell's: window, event,
// webview, app, path, image, menu, tray, resources) rather than the command table.
bool is_shell_operation(std::string_view name);

// Succeeds when `operation` is granted to the window labelled `window`; otherwise fails with
// the not-allowed text naming both.
Result<void> check_permission(std::string_view window, std::string_view operation);

} // namespace zr::assets

#pragma once

// The window that hosts the page: a small interface with one implementation per toolkit
// (shell_gtk.cpp on GTK + WebKitGTK, shell_webview2.cpp on Win32 + WebView2; CMake builds the
// system's one), each derived from ToolkitShell (toolkit_shell.h), whose page server and core
// hold all that names no toolkit. It serves the page from the embedded asset table under the
// local scheme, carries page calls to one handler and broadcasts events to the page.

#include "assets/asset_table.h"
#include "base/result.h"
#include "bridge/call.h"
#include "shell/folder_dialog.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zr::shell {

// The local scheme and the origin the page is served from.
inline constexpr std::string_view k_scheme = "zr";
inline constexpr std::string_view k_origin = "zr://localhost";

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct Colour {
    std::uint8_t red, green, blue;
};

// How the one window is made. Everything not here follows the toolkit's default.
struct WindowSettings {
    std::string label;      // the permission set addresses the window by it
    std::string title;      // shown by the task switcher; the window has no title bar
    std::string start_page; // the page path below the local scheme, e.g. "index.html"
    int width{0};           // logical pixels of the client area
    int height{0};
    bool resizable{false};
    bool maximizable{false};
    bool decorated{false};
    Colour background{};
    // The folder name below the user's data and cache folders where the web view keeps its
    // data between runs.
    std::string data_folder;
};

// Everything the shell is started with, fixed at build time and only read afterwards.
struct ApplicationContext {
    AppIdentity identity;
    WindowSettings window;
    std::span<const std::uint8_t> window_icon_png; // 32x32 RGBA
    assets::AssetTable assets;
};

// Takes a page call that is not one of the shell's own operations. Returns false when the
// name is unknown to it; the shell then answers with the not-found text.
using CallHandler = std::function<bool(bridge::Call&)>;

class Shell : public bridge::EventSink {
public:
    // A shell with its defaults and no handler. Touches no display yet. The thread that
    // creates it is the UI thread: run() must be called on it.
    static std::unique_ptr<Shell> create();

    // The one handler of page calls. Set before run().
    virtual void set_handler(CallHandler handler) = 0;

    // The system's folder dialog, shown on the UI thread; choose() may be called from any
    // other thread and waits for the user.
    virtual FolderDialog& folder_dialog() = 0;

    // Opens the display, creates the window and the web view, loads the start page and runs
    // the event loop on the calling thread. Returns when the window has closed; fails when
    // any of that cannot be set up (no display, no web view).
    virtual Result<void> run(const ApplicationContext& context) = 0;
};

} // namespace zr::shell

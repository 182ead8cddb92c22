#pragma once

// The base of each toolkit's shell (GtkShell, WebView2Shell): the Shell interface answered
// alike on every toolkit, through a ShellCore for the page's calls and events and a
// PageServer for its scheme. A toolkit's shell derives from it and implements the Toolkit
// calls, run() and folder_dialog().

#include "shell/page_server.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

#include <string>
#include <string_view>
#include <utility>

namespace zr::shell {

class ToolkitShell : public Shell, private Toolkit {
public:
    void set_handler(CallHandler handler) final { m_core.set_handler(std::move(handler)); }
    void emit(std::string_view event, std::string payload_json) final {
        m_core.emit(event, std::move(payload_json));
    }

protected:
    ToolkitShell() : m_core(*this) {}

    // Takes the run's context: the core's for the page's calls, the page server's files.
    void set_context(const ApplicationContext& context) {
        m_core.set_context(context);
        m_pages.set_assets(context.assets);
    }

    ShellCore m_core;
    PageServer m_pages;
};

} // namespace zr::shell

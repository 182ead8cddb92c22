// The shell on GTK 3 + WebKitGTK: one frameless window holding one web view that shows the
// embedded page from the local scheme, with the bridge carried over WebKit's script messages.
// Only what calls GTK, GLib or WebKit lives here; the window itself (its settings, size and
// place, and what the page's window queries read) is window_gtk.h's, the rest the shell core's.

#include "shell/folder_dialog_gtk.h"
#include "shell/gtk_handles.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/shell_core.h"
#include "shell/texts.h"
#include "shell/toolkit_shell.h"
#include "shell/web_view_gtk.h"
#include "shell/window_gtk.h"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace zr::shell {
namespace {

using bridge::Answer;

class GtkShell final : public ToolkitShell {
public:
    GtkShell() : m_folder_dialog(m_core) {}

    FolderDialog& folder_dialog() override { return m_folder_dialog; }
    Result<void> run(const ApplicationContext& context) override;

private:
    // Toolkit
    void wake(std::chrono::milliseconds delay) override;
    bool on_ui_thread() const override { return std::this_thread::get_id() == m_ui_thread; }
    void deliver_events(std::string batch, std::function<void()> delivered) override;
    void minimize() override { gtk_window_iconify(GTK_WINDOW(m_window)); }
    void close() override { gtk_window_close(GTK_WINDOW(m_window)); }
    // The press that asked for the drag has usually been seen by the view.
    void start_dragging() override {
        gtk::start_moving(m_window, m_last_press.button ? m_last_press.time : GDK_CURRENT_TIME);
    }
    void toggle_maximized() override { gtk::toggle_maximized(m_window); }
    std::string title() override { return gtk_window_get_title(GTK_WINDOW(m_window)); }
    bool prefers_dark_theme() override { return gtk::prefers_dark_theme(); }
    WindowState window_state() override { return gtk::window_state(m_window); }
    double scale_factor() override { return gtk::window_scale(m_window); }
    Position inner_position() override { return gtk::client_position(m_window); }
    Position outer_position() override { return gtk::frame_position(m_window); }
    Size inner_size() override { return gtk::client_size(m_window); }
    Size outer_size() override { return gtk::frame_size(m_window); }
    Position cursor_position() override { return gtk::cursor_position(m_window); }
    std::optional<Monitor> current_monitor() override { return gtk::monitor_of_window(m_window); }
    std::optional<Monitor> primary_monitor() override { return gtk::primary_monitor(m_window); }
    std::vector<Monitor> monitors() override { return gtk::all_monitors(m_window); }
    std::optional<Monitor> monitor_at(Position point) override {
        return gtk::monitor_at(m_window, point);
    }
    std::string engine_version() override;

    Result<void> create_window();
    Result<void> create_web_view();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    void answer_scheme_request(WebKitURISchemeRequest* request);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer self);
    // Ends the run with `failure` once the player has read `notice`.
    void end_run(std::string failure, const std::string& notice);

    // The event loop runs on the thread that made the shell (Shell::create).
    const std::thread::id m_ui_thread{std::this_thread::get_id()};
    GtkFolderDialog m_folder_dialog;
    GtkWidget* m_window{nullptr}; // owned by GTK until destroyed
    WebKitWebView* m_view{nullptr};
    std::optional<std::string> m_failure;

    // The last primary-button press inside the page, which a drag starts from.
    struct Press {
        guint button{0};
        guint32 time{0};
    } m_last_press;
};

// --- The hop onto the UI thread -----------------------------------------------------------

void GtkShell::wake(std::chrono::milliseconds delay) {
    // Only the core's queue is shared between threads (under its std::mutex, which
    // ThreadSanitizer sees): GLib is handed nothing but this shell.
    auto run = +[](gpointer self) {
        static_cast<GtkShell*>(self)->m_core.run_due_job();
        return G_SOURCE_REMOVE;
    };
    if (delay.count() <= 0)
        g_idle_add_full(G_PRIORITY_DEFAULT, run, this, nullptr);
    else
        g_timeout_add(static_cast<guint>(delay.count()), run, this);
}

Result<void> GtkShell::run(const ApplicationContext& context) {
    set_context(context);
    if (!gtk_init_check(nullptr, nullptr))
        return fail(std::string(k_no_display));
    TRY_VOID(create_window());
    TRY_VOID(create_web_view());
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));

    std::string start = std::string(k_origin) + "/" + context.window.start_page;
    webkit_web_view_load_uri(m_view, start.c_str());
    gtk_main();
    // Tasks still sending events must not wait for a page that is gone.
    m_core.stop_delivery();
    if (m_failure)
        return fail(*m_failure);
    return {};
}

Result<void> GtkShell::create_window() {
    m_window = TRY(gtk::open_window(m_core.context().window, m_core.context().window_icon_png));
    g_signal_connect(m_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return {};
}

Result<void> GtkShell::create_web_view() {
    const auto& settings = m_core.context().window;
    GCharPtr data_dir(
        g_build_filename(g_get_user_data_dir(), settings.data_folder.c_str(), "webview", nullptr));
    GCharPtr cache_dir(
        g_build_filename(g_get_user_cache_dir(), settings.data_folder.c_str(), "webview", nullptr));
    GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(),
                     "base-cache-directory", cache_dir.get(), nullptr)));
    GObjectPtr<WebKitWebContext> web_context(
        webkit_web_context_new_with_website_data_manager(data.get()));
    if (!web_context)
        return fail(std::string(k_no_web_context));

    std::string scheme(k_scheme);
    webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), on_scheme_request,
                                           this, nullptr);
    // Module scripts and crossorigin stylesheets are fetched in CORS mode.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(web_context.get()), scheme.c_str());

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::string handler(k_message_handler);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), handler.c_str(), nullptr))
        return fail(std::string(k_no_message_handler));
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    std::string script(bridge_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);

    GObjectPtr<WebKitSettings> view_settings(webkit_settings_new());
    g_object_set(view_settings.get(), "enable-developer-extras", FALSE, "enable-javascript", TRUE,
                 "javascript-can-open-windows-automatically", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE,
                 // A small page with a progress bar draws faster on the processor than through
                 // a GL context, which also costs time to set up at start (and without a GPU,
                 // the emulated one costs processor time as well).
                 "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                 nullptr);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                          "user-content-manager", content.get(), "settings",
                                          view_settings.get(), nullptr));
    if (m_view == nullptr)
        return fail(std::string(k_no_web_view));
    GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                       settings.background.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(m_view, &background);
    // A window that is not resizable takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), settings.width, settings.height);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    hold_to_the_page(m_window, m_view);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    return {};
}

// --- The local scheme --------------------------------------------------------------------

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->answer_scheme_request(request);
}

void GtkShell::answer_scheme_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = m_pages.answer(uri ? uri : "", path ? path : "");

    GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    // The response takes ownership of the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response_headers(answer))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- The press a drag starts from ---------------------------------------------------------

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
        shell->m_last_press = {event->button, event->time};
    return FALSE;
}

// --- The page's process ------------------------------------------------------------------

// A web process that ends (a crash, the system's memory limit) takes the page with it: the
// page comes back in its idle view and takes the progress of a running install up again, as
// often as the core allows; then the run ends with a word to the player.
void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                         gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->m_core.page_process_ended() == Recovery::Reload) {
        webkit_web_view_reload(view);
        return;
    }
    shell->end_run(
        page_keeps_ending(ShellCore::k_reloads_per_period, ShellCore::k_reload_period.count()),
        page_keeps_ending_notice("WebKitGTK"));
}

void GtkShell::end_run(std::string failure, const std::string& notice) {
    if (m_failure)
        return;
    m_failure = std::move(failure);
    // The window goes with the notice, which is modal to it: the run ends when either closes.
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(m_window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", notice.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), m_core.context().identity.product_name.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer window) {
                         gtk_widget_destroy(GTK_WIDGET(window));
                     }),
                     m_window);
    gtk_widget_show_all(dialog);
}

// --- Calls from the page ------------------------------------------------------------------

// The answer of one page call, kept until it is sent on the UI thread. The reply value is made
// in the JavaScript context of the message itself.
struct PendingReply {
    ScriptMessageReplyPtr reply;
    GObjectPtr<JSCContext> context;
};

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    auto respond = shell->m_core.responder([pending](const std::string& text) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
        webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    });

    if (!jsc_value_is_string(message)) {
        respond(Answer::failure(k_message_not_text));
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    // A script message does not say which frame sent it: its sender is the view's document
    // (no other document is ever loaded, hold_to_the_page), and the core hears only the page.
    const char* sender = webkit_web_view_get_uri(shell->m_view);
    // The WebKit port never acknowledges a batch: its delivery completes by itself (below).
    shell->m_core.receive(sender ? sender : "", text.get(), std::move(respond));
    return TRUE;
}

// --- Events to the page -------------------------------------------------------------------

void GtkShell::deliver_events(std::string batch, std::function<void()> delivered) {
    if (m_view == nullptr) {
        m_core.post_to_ui_thread(std::move(delivered), std::chrono::milliseconds{0});
        return;
    }
    // The batch goes in as an argument, never pasted into the code.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "batch", g_variant_new_string(batch.c_str()));
    webkit_web_view_call_async_javascript_function(
        m_view, "window.__ZR_SHELL_DELIVER__(batch);", -1, g_variant_dict_end(&arguments), nullptr,
        nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
            // A page that is loading or gone loses the batch; senders never learn of it.
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            if (value)
                g_object_unref(value);
            if (error)
                g_error_free(error);
            (*done)();
        },
        new std::function<void()>(std::move(delivered)));
}

// --- The web engine ----------------------------------------------------------------------

std::string GtkShell::engine_version() {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

} // namespace

std::unique_ptr<Shell> Shell::create() {
    return std::make_unique<GtkShell>();
}

} // namespace zr::shell

// The shell on GTK 3 + WebKitGTK: one frameless window holding one web view that shows the
// embedded page from the local scheme, with the bridge carried over WebKit's script messages.

#include "assets/content_policy.h"
#include "assets/permissions.h"
#include "bridge/dispatch.h"
#include "shell/folder_dialog_gtk.h"
#include "shell/gtk_handles.h"
#include "shell/page_bridge.h"
#include "shell/path_operations.h"
#include "shell/shell.h"

#include <atomic>
#include <gtk/gtk.h>
#include <mutex>
#include <utility>
#include <vector>

namespace zr::shell {
namespace {

using bridge::Answer;
using bridge::Json;

// Events are handed to the page at most once per frame, all that queued up in one script call:
// one call per event stalls the loop under a burst of progress reports.
constexpr guint k_event_interval_ms = 16;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Whether `uri` belongs to the page's own origin.
bool is_local_uri(const char* uri) {
    if (uri == nullptr)
        return false;
    std::string prefix(k_origin);
    prefix += '/';
    return starts_with(uri, prefix);
}

// The answer of one page call: kept until the answer is sent on the main thread. The reply
// values are made in the JavaScript context of the message itself.
struct PendingReply {
    ScriptMessageReplyPtr reply;
    GObjectPtr<JSCContext> context;
    std::atomic<bool> answered{false};
};

struct ReplyJob {
    std::shared_ptr<PendingReply> pending;
    std::string text;
};

gboolean send_reply(gpointer data) {
    std::unique_ptr<ReplyJob> job(static_cast<ReplyJob*>(data));
    GObjectPtr<JSCValue> value(
        jsc_value_new_string(job->pending->context.get(), job->text.c_str()));
    webkit_script_message_reply_return_value(job->pending->reply.get(), value.get());
    return G_SOURCE_REMOVE;
}

Json size_json(int width, int height) {
    return Json{{"width", width}, {"height", height}};
}
Json position_json(int x, int y) {
    return Json{{"x", x}, {"y", y}};
}

Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr)
        return nullptr;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"size", size_json(area.width * scale, area.height * scale)},
                {"position", position_json(area.x * scale, area.y * scale)},
                {"scale_factor", scale}};
}

// A member of a shell operation's JSON arguments.
Result<Json> member(const bridge::Arguments& arguments, std::string_view operation,
                    const char* key) {
    const auto* json = std::get_if<Json>(&arguments);
    if (json == nullptr || !json->is_object() || !json->contains(key))
        return fail(std::string(operation) + ": missing argument " + key);
    return json->at(key);
}

Result<std::string> text_member(const bridge::Arguments& arguments, std::string_view operation,
                                const char* key) {
    auto value = TRY(member(arguments, operation, key));
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return fail(std::string(operation) + ": argument " + key + " must be a non-empty text");
    return value.get<std::string>();
}

// The user's known folders as GLib finds them (XDG variables and user-dirs.dirs).
std::optional<std::string> known_folder(std::string_view name) {
    const char* path = nullptr;
    if (name == "home")
        path = g_get_home_dir();
    else if (name == "data")
        path = g_get_user_data_dir();
    else if (name == "config")
        path = g_get_user_config_dir();
    else if (name == "cache")
        path = g_get_user_cache_dir();
    else if (name == "temp")
        path = g_get_tmp_dir();
    else {
        static constexpr std::pair<std::string_view, GUserDirectory> special[] = {
            {"desktop", G_USER_DIRECTORY_DESKTOP},   {"document", G_USER_DIRECTORY_DOCUMENTS},
            {"download", G_USER_DIRECTORY_DOWNLOAD}, {"picture", G_USER_DIRECTORY_PICTURES},
            {"video", G_USER_DIRECTORY_VIDEOS},      {"audio", G_USER_DIRECTORY_MUSIC},
        };
        for (auto [known, directory] : special) {
            if (name == known)
                path = g_get_user_special_dir(directory);
        }
    }
    if (path == nullptr || *path == '\0')
        return std::nullopt;
    return std::string(path);
}

class GtkShell final : public Shell {
public:
    void set_handler(CallHandler handler) override { m_handler = std::move(handler); }
    install::FolderDialog& folder_dialog() override { return m_folder_dialog; }
    Result<void> run(const ApplicationContext& context) override;
    void emit(std::string_view event, std::string payload_json) override;

private:
    Result<void> create_window();
    Result<void> create_web_view();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    void answer_scheme_request(WebKitURISchemeRequest* request);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_drain_events(gpointer self);

    void dispatch(bridge::Call call);
    Answer run_operation(std::string_view name, const bridge::Arguments& arguments);
    Answer window_operation(std::string_view operation, const bridge::Arguments& arguments);
    Answer event_operation(std::string_view operation, const bridge::Arguments& arguments);
    Answer app_operation(std::string_view operation);
    Answer webview_operation(std::string_view operation);
    void start_dragging();
    int scale() const { return gtk_widget_get_scale_factor(m_window); }

    CallHandler m_handler;
    GtkFolderDialog m_folder_dialog;
    const ApplicationContext* m_context{nullptr};
    std::string m_script_hash;
    GtkWidget* m_window{nullptr}; // owned by GTK until destroyed
    WebKitWebView* m_view{nullptr};

    // The last primary-button press inside the page, which a drag starts from.
    struct Press {
        guint button{0};
        double x_root{0};
        double y_root{0};
        guint32 time{0};
    } m_last_press;

    // What goes to the page, in one queue: an answer must not overtake the events its task
    // sent before it (an install that fails at once sends "connecting", then its error).
    struct Outgoing {
        std::string event;
        std::string payload_json;
        std::unique_ptr<ReplyJob> reply; // set for an answer instead of an event
    };
    void enqueue(Outgoing outgoing, guint delay_ms);
    void send_events(const std::vector<std::pair<std::string, std::string>>& batch);

    std::mutex m_outgoing_mutex;
    std::vector<Outgoing> m_outgoing;
};

Result<void> GtkShell::run(const ApplicationContext& context) {
    m_context = &context;
    m_script_hash = assets::sha256_source(bridge_script());
    if (!gtk_init_check(nullptr, nullptr))
        return fail("cannot open the display");
    TRY_VOID(create_window());
    TRY_VOID(create_web_view());
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));

    std::string start = std::string(k_origin) + "/" + context.window.start_page;
    webkit_web_view_load_uri(m_view, start.c_str());
    gtk_main();
    return {};
}

Result<void> GtkShell::create_window() {
    const auto& settings = m_context->window;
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
    const auto& icon = m_context->window_icon_png;
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), icon.data(), icon.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return fail("the window icon is not a readable PNG image");
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr)
        return fail("the window icon is not a readable PNG image");

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Named so that the dark background stays off the folder dialog's window.
    gtk_widget_set_name(m_window, "zr-main");
    auto* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_decorated(window, settings.decorated);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_icon(window, pixbuf);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    g_signal_connect(m_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Ahead of the web view, so that zoom keys never reach it.
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    return {};
}

Result<void> GtkShell::create_web_view() {
    const auto& settings = m_context->window;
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
        return fail("cannot create the web view's context");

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
        return fail("cannot register the page's message handler");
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
        return fail("cannot create the web view");
    GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                       settings.background.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(m_view, &background);
    // A window that is not resizable takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), settings.width, settings.height);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    // Pinch gestures zoom without any key: put the level back.
    g_signal_connect(m_view, "notify::zoom-level",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                         if (webkit_web_view_get_zoom_level(view) != 1.0)
                             webkit_web_view_set_zoom_level(view, 1.0);
                     }),
                     nullptr);
    // The page may ask for nothing the web view would grant on its own (geolocation,
    // notifications, media devices).
    g_signal_connect(m_view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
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
    int status = 200;
    std::string type;
    std::string body;
    std::string policy;

    auto served = is_local_uri(uri)
                      ? assets::serve(m_context->assets, path ? path : "")
                      : Result<assets::Served>(fail(std::string("no page file for ") + uri));
    if (served && served->content_type == "text/html") {
        std::vector<std::string_view> script_hashes{m_script_hash};
        script_hashes.insert(script_hashes.end(), served->asset->script_hashes.begin(),
                             served->asset->script_hashes.end());
        auto document = assets::complete_document(
            std::string_view(reinterpret_cast<const char*>(served->bytes.data()),
                             served->bytes.size()),
            script_hashes, served->asset->style_hashes);
        if (document) {
            type = served->content_type;
            body = std::move(document->html);
            policy = std::move(document->policy);
        } else {
            served = fail(document.error());
        }
    } else if (served) {
        type = served->content_type;
        body.assign(served->bytes.begin(), served->bytes.end());
    }
    if (!served) {
        status = 404;
        type = "text/plain";
        body = served.error();
    }

    GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // These headers replace all others, so the content type goes in again: without it a
    // stylesheet is refused under nosniff.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Every load needs fresh nonces: nothing may be answered from a cache.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- Safety -------------------------------------------------------------------------------

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Top level and subframes alike: the page's own origin only. Script messages do not
        // say which frame sent them, so no other document may ever be loaded.
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        auto* request = webkit_navigation_action_get_request(action);
        if (is_local_uri(webkit_uri_request_get_uri(request)))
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

// --- Zoom shortcuts off -------------------------------------------------------------------

gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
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

gboolean GtkShell::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) != 0;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
        shell->m_last_press = {event->button, event->x_root, event->y_root, event->time};
    return FALSE;
}

// --- Calls from the page ------------------------------------------------------------------

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));

    bridge::Call call;
    call.respond = [shell, pending](Answer answer) {
        if (pending->answered.exchange(true))
            return;
        shell->enqueue(
            {{}, {}, std::make_unique<ReplyJob>(ReplyJob{pending, encode_answer(answer)})}, 0);
    };

    // Only the page's own document may call: the view never shows another, and this check
    // holds even if a navigation slipped through.
    if (!is_local_uri(webkit_web_view_get_uri(shell->m_view))) {
        call.respond(Answer::failure("calls are accepted from the installer's page only"));
        return TRUE;
    }
    if (!jsc_value_is_string(message)) {
        call.respond(Answer::failure("malformed bridge message: not text"));
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    auto decoded = decode_page_call(text.get());
    if (!decoded) {
        call.respond(Answer::failure(decoded.error()));
        return TRUE;
    }
    call.name = std::move(decoded->name);
    call.arguments = std::move(decoded->arguments);
    shell->dispatch(std::move(call));
    return TRUE;
}

void GtkShell::dispatch(bridge::Call call) {
    if (assets::is_shell_operation(call.name)) {
        auto allowed = assets::check_permission(m_context->window.label, call.name);
        if (!allowed) {
            call.respond(Answer::failure(allowed.error()));
            return;
        }
        call.respond(run_operation(call.name, call.arguments));
        if (call.name == "window.close")
            gtk_window_close(GTK_WINDOW(m_window));
        return;
    }
    if (m_handler && m_handler(call))
        return;
    call.respond(Answer::failure(bridge::not_found_text(call.name)));
}

Answer GtkShell::run_operation(std::string_view name, const bridge::Arguments& arguments) {
    auto dot = name.find('.');
    auto area = name.substr(0, dot);
    auto operation = name.substr(dot + 1);
    if (area == "window")
        return window_operation(operation, arguments);
    if (area == "event")
        return event_operation(operation, arguments);
    if (area == "app")
        return app_operation(operation);
    if (area == "webview")
        return webview_operation(operation);
    if (area == "path")
        return path_operation(operation, arguments, known_folder, m_context->identity.identifier);
    // Granted, but this window has no menus, tray icons or images: say so rather than pretend.
    return Answer::failure(std::string(name) + " is not supported by this installer");
}

Answer GtkShell::window_operation(std::string_view operation, const bridge::Arguments& arguments) {
    auto* window = GTK_WINDOW(m_window);
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
    GdkDisplay* display = gtk_widget_get_display(m_window);
    int factor = scale();
    auto has = [&](GdkWindowState flag) { return (state & flag) != 0; };

    if (operation == "minimize") {
        gtk_window_iconify(window);
        return Answer::success(nullptr);
    }
    if (operation == "close")
        return Answer::success(nullptr); // closed by dispatch() once the answer is on its way
    if (operation == "start_dragging") {
        start_dragging();
        return Answer::success(nullptr);
    }
    if (operation == "toggle_maximize") {
        // The drag region's double press: only a resizable window changes.
        if (m_context->window.maximizable && gtk_window_get_resizable(window)) {
            if (has(GDK_WINDOW_STATE_MAXIMIZED))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        }
        return Answer::success(nullptr);
    }
    if (operation == "title")
        return Answer::success(gtk_window_get_title(window));
    if (operation == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        return Answer::success(dark ? "dark" : "light");
    }
    if (operation == "inner_position" || operation == "outer_position") {
        int x = 0, y = 0;
        if (gdk_window && operation == "inner_position") {
            gdk_window_get_origin(gdk_window, &x, &y);
        } else if (gdk_window) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk_window, &frame);
            x = frame.x;
            y = frame.y;
        }
        return Answer::success(position_json(x * factor, y * factor));
    }
    if (operation == "inner_size") {
        return Answer::success(
            size_json(gtk_widget_get_allocated_width(GTK_WIDGET(m_view)) * factor,
                      gtk_widget_get_allocated_height(GTK_WIDGET(m_view)) * factor));
    }
    if (operation == "outer_size") {
        GdkRectangle frame{};
        if (gdk_window)
            gdk_window_get_frame_extents(gdk_window, &frame);
        return Answer::success(size_json(frame.width * factor, frame.height * factor));
    }
    if (operation == "scale_factor")
        return Answer::success(static_cast<double>(factor));
    if (operation == "is_fullscreen")
        return Answer::success(has(GDK_WINDOW_STATE_FULLSCREEN));
    if (operation == "is_minimized")
        return Answer::success(has(GDK_WINDOW_STATE_ICONIFIED));
    if (operation == "is_maximized")
        return Answer::success(has(GDK_WINDOW_STATE_MAXIMIZED));
    if (operation == "is_focused")
        return Answer::success(static_cast<bool>(gtk_window_is_active(window)));
    if (operation == "is_decorated")
        return Answer::success(static_cast<bool>(gtk_window_get_decorated(window)));
    if (operation == "is_resizable")
        return Answer::success(static_cast<bool>(gtk_window_get_resizable(window)));
    if (operation == "is_maximizable")
        return Answer::success(m_context->window.maximizable);
    if (operation == "is_minimizable")
        return Answer::success(true);
    if (operation == "is_closable")
        return Answer::success(static_cast<bool>(gtk_window_get_deletable(window)));
    if (operation == "is_visible")
        return Answer::success(static_cast<bool>(gtk_widget_get_visible(m_window)));
    if (operation == "is_enabled")
        return Answer::success(static_cast<bool>(gtk_widget_get_sensitive(m_window)));
    if (operation == "is_always_on_top")
        return Answer::success(has(GDK_WINDOW_STATE_ABOVE));
    if (operation == "current_monitor")
        return Answer::success(monitor_json(
            gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr));
    if (operation == "primary_monitor")
        return Answer::success(monitor_json(gdk_display_get_primary_monitor(display)));
    if (operation == "available_monitors") {
        Json monitors = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return Answer::success(std::move(monitors));
    }
    if (operation == "monitor_from_point") {
        auto x = member(arguments, "window.monitor_from_point", "x");
        auto y = member(arguments, "window.monitor_from_point", "y");
        if (!x || !y || !x->is_number() || !y->is_number())
            return Answer::failure("window.monitor_from_point: x and y must be numbers");
        return Answer::success(monitor_json(
            gdk_display_get_monitor_at_point(display, static_cast<int>(x->get<double>()) / factor,
                                             static_cast<int>(y->get<double>()) / factor)));
    }
    if (operation == "cursor_position") {
        int x = 0, y = 0;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return Answer::success(position_json(x * factor, y * factor));
    }
    if (operation == "get_all_windows")
        return Answer::success(Json::array({m_context->window.label}));
    // activity_name and scene_identifier name things of mobile systems.
    return Answer::failure("window." + std::string(operation) + " is not available on this system");
}

void GtkShell::start_dragging() {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The press that asked for the drag has usually been seen by the view; the window manager
    // then takes over from it as if the frame's title bar had been pressed.
    guint32 time = m_last_press.button ? m_last_press.time : GDK_CURRENT_TIME;
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), GDK_BUTTON_PRIMARY, x, y, time);
}

Answer GtkShell::event_operation(std::string_view operation, const bridge::Arguments& arguments) {
    std::string name = "event." + std::string(operation);
    // Subscriptions live in the page: every event goes to the page, whose listeners pick it up.
    if (operation == "listen" || operation == "unlisten") {
        auto event = text_member(arguments, name, "event");
        return event ? Answer::success(nullptr) : Answer::failure(event.error());
    }
    if (operation == "emit" || operation == "emit_to") {
        auto event = text_member(arguments, name, "event");
        if (!event)
            return Answer::failure(event.error());
        auto payload = member(arguments, name, "payload");
        std::string payload_text =
            payload ? payload->dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
        if (operation == "emit_to") {
            auto target = text_member(arguments, name, "target");
            if (!target)
                return Answer::failure(target.error());
            // There is one window: an event for any other target has no one to reach.
            if (*target != m_context->window.label)
                return Answer::success(nullptr);
        }
        emit(*event, std::move(payload_text));
        return Answer::success(nullptr);
    }
    return Answer::failure(name + " is not supported by this installer");
}

Answer GtkShell::app_operation(std::string_view operation) {
    const auto& identity = m_context->identity;
    if (operation == "name")
        return Answer::success(identity.product_name);
    if (operation == "version")
        return Answer::success(identity.version);
    if (operation == "identifier")
        return Answer::success(identity.identifier);
    if (operation == "bundle_type")
        return Answer::success(nullptr); // a single executable, not a system package
    if (operation == "shell_version") {
        return Answer::success(std::to_string(webkit_get_major_version()) + "." +
                               std::to_string(webkit_get_minor_version()) + "." +
                               std::to_string(webkit_get_micro_version()));
    }
    if (operation == "supports_multiple_windows")
        return Answer::success(false);
    // Application listeners serve the events of mobile systems (such as a back button).
    return Answer::failure("app." + std::string(operation) + " is not available on this system");
}

Answer GtkShell::webview_operation(std::string_view operation) {
    int factor = scale();
    if (operation == "get_all_webviews")
        return Answer::success(Json::array(
            {Json{{"label", m_context->window.label}, {"window", m_context->window.label}}}));
    if (operation == "position")
        return Answer::success(position_json(0, 0));
    if (operation == "size")
        return Answer::success(
            size_json(gtk_widget_get_allocated_width(GTK_WIDGET(m_view)) * factor,
                      gtk_widget_get_allocated_height(GTK_WIDGET(m_view)) * factor));
    // toggle_devtools: developer tools are built out of this web view.
    return Answer::failure("webview." + std::string(operation) +
                           " is not available: developer tools are off");
}

// --- Events to the page -------------------------------------------------------------------

void GtkShell::emit(std::string_view event, std::string payload_json) {
    enqueue({std::string(event), std::move(payload_json), nullptr}, k_event_interval_ms);
}

void GtkShell::enqueue(Outgoing outgoing, guint delay_ms) {
    std::lock_guard lock(m_outgoing_mutex);
    m_outgoing.push_back(std::move(outgoing));
    // Events wait for the next frame so that a burst goes in one script call; answers go at
    // once. A drain takes everything queued, so an extra one finds nothing and ends.
    if (delay_ms == 0)
        g_idle_add(on_drain_events, this);
    else if (m_outgoing.size() == 1)
        g_timeout_add(delay_ms, on_drain_events, this);
}

gboolean GtkShell::on_drain_events(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::vector<Outgoing> queued;
    {
        std::lock_guard lock(shell->m_outgoing_mutex);
        queued.swap(shell->m_outgoing);
    }
    std::vector<std::pair<std::string, std::string>> batch;
    for (auto& outgoing : queued) {
        if (!outgoing.reply) {
            batch.emplace_back(std::move(outgoing.event), std::move(outgoing.payload_json));
            continue;
        }
        // Events queued before this answer reach the page before it.
        shell->send_events(batch);
        batch.clear();
        send_reply(outgoing.reply.release());
    }
    shell->send_events(batch);
    return G_SOURCE_REMOVE;
}

void GtkShell::send_events(const std::vector<std::pair<std::string, std::string>>& batch) {
    if (batch.empty() || m_view == nullptr)
        return;
    // The batch goes in as an argument, never pasted into the code.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "batch",
                                g_variant_new_string(encode_event_batch(batch).c_str()));
    webkit_web_view_call_async_javascript_function(
        m_view, "window.__ZR_SHELL_DELIVER__(batch);", -1, g_variant_dict_end(&arguments), nullptr,
        nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer) {
            // A page that is loading or gone loses the batch; senders never learn of it.
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            if (value)
                g_object_unref(value);
            if (error)
                g_error_free(error);
        },
        nullptr);
}

} // namespace

std::unique_ptr<Shell> Shell::create() {
    return std::make_unique<GtkShell>();
}

} // namespace zr::shell

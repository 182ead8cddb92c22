// The shell on Windows: one frameless Win32 window holding one WebView2 controller that shows
// the embedded page from the local scheme, with the bridge carried over web messages. Only
// what calls Win32 or WebView2 lives here; the rest is the shell core's. Every call and every
// callback runs on the one thread that runs the message loop, in a single-threaded apartment.

#include "bridge/call.h"
#include "platform/known_folders.h"
#include "platform/system_error_win32.h"
#include "platform/text_win32.h"
#include "shell/com_win32.h"
#include "shell/desktop_user_win32.h"
#include "shell/folder_dialog_win32.h"
#include "shell/handles_win32.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/shell_core.h"
#include "shell/texts.h"
#include "shell/toolkit_shell.h"
#include "shell/ui_wakes_win32.h"
#include "shell/webview2_options_win32.h"
#include "shell/window_win32.h"

#include <windows.h>

#include <WebView2.h>
#include <filesystem>
#include <optional>
#include <shlwapi.h>
#include <shobjidl.h>
#include <system_error>
#include <utility>

#ifndef ZR_WEBVIEW2_TARGET_VERSION
#error "ZR_WEBVIEW2_TARGET_VERSION must name the runtime version the SDK targets"
#endif

namespace zr::shell {
namespace {

using bridge::Answer;
using platform::win32::from_wide;
using platform::win32::hresult_code;
using platform::win32::hresult_text;
using platform::win32::to_wide;
using win32::ComPtr;
using win32::CoTaskMemPtr;
using win32::make_handler;

// The first three numbers of a runtime version ("130.0.2849.39" -> "130.0.2849").
std::string three_numbers(const std::string& version) {
    std::size_t dots = 0;
    std::size_t end = 0;
    while (end < version.size() && version[end] != ' ') {
        if (version[end] == '.' && ++dots == 3)
            break;
        ++end;
    }
    return version.substr(0, end);
}

// The path of a page URI, still percent-encoded, without its query or fragment. The URI has
// passed is_page_uri, so the path starts right after the origin; the page server decodes it.
std::string page_path(std::string_view uri) {
    auto path = uri.substr(k_origin.size());
    return std::string(path.substr(0, path.find_first_of("?#")));
}

// An environment variable set for the runtime's start and put back as it was afterwards, so
// that the launcher started later inherits the player's environment unchanged.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : m_name(name) {
        DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
        if (length > 0) {
            std::wstring previous(length, L'\0');
            previous.resize(GetEnvironmentVariableW(name, previous.data(), length));
            m_previous = std::move(previous);
        }
        SetEnvironmentVariableW(name, value);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { restore(); }
    void restore() {
        if (m_restored)
            return;
        m_restored = true;
        SetEnvironmentVariableW(m_name, m_previous ? m_previous->c_str() : nullptr);
    }

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_previous;
    bool m_restored{false};
};

class WebView2Shell final : public ToolkitShell {
public:
    FolderDialog& folder_dialog() override { return m_folder_dialog; }
    Result<void> run(const ApplicationContext& context) override;

private:
    // Toolkit
    void wake(std::chrono::milliseconds delay) override { m_wakes.wake(delay); }
    bool on_ui_thread() const override { return GetCurrentThreadId() == m_ui_thread; }
    void deliver_events(std::string batch, std::function<void()> delivered) override;
    void minimize() override { ShowWindow(m_window, SW_MINIMIZE); }
    // Posted, not done in place: it is called from inside WebMessageReceived, and the
    // controller must not be closed inside its own handler.
    void close() override { PostMessageW(m_window, WM_CLOSE, 0, 0); }
    void start_dragging() override { win32::start_moving(m_window); }
    void toggle_maximized() override {
        ShowWindow(m_window, IsZoomed(m_window) ? SW_RESTORE : SW_MAXIMIZE);
    }
    std::string title() override { return win32::window_title(m_window); }
    bool prefers_dark_theme() override { return win32::apps_prefer_dark_theme(); }
    WindowState window_state() override { return win32::window_state(m_window); }
    double scale_factor() override { return win32::window_scale(m_window); }
    Position inner_position() override { return win32::client_position(m_window); }
    Position outer_position() override { return win32::frame_position(m_window); }
    Size inner_size() override { return win32::client_size(m_window); }
    Size outer_size() override { return win32::frame_size(m_window); }
    Position cursor_position() override { return win32::cursor_position(); }
    std::optional<Monitor> current_monitor() override { return win32::monitor_of_window(m_window); }
    std::optional<Monitor> primary_monitor() override { return win32::primary_monitor(); }
    std::vector<Monitor> monitors() override { return win32::all_monitors(); }
    std::optional<Monitor> monitor_at(Position point) override { return win32::monitor_at(point); }
    std::string engine_version() override { return m_engine_version; }

    Result<void> create_window();
    Result<void> create_environment();
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    Result<void> create_controller();
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    Result<void> set_up_web_view();
    Result<void> apply_settings();
    Result<void> add_handlers();
    void answer_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void filter_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args);
    void post_to_page(const std::string& json);
    // Ends the run with `text` for standard error and `notice` for the player: the web view
    // closes, the player reads the notice over the window, the window goes, run() returns
    // the failure. The one-argument form is for a failure whose site chose the notice
    // (refuse).
    void fail_run(std::string text, std::string notice);
    void fail_run(std::string text);
    // A failure of a step that also serves the start: its text, and the notice it gets.
    tl::unexpected<std::string> refuse(std::string text, std::string notice);
    // Ends the start with `text`, once the player has read the notice.
    Result<void> end_start(std::string text, std::optional<std::string> notice = {});
    // What the player is told when the runtime refuses to make an environment or a
    // controller with `result`.
    std::string creation_notice(HRESULT result) const;
    void close_web_view();
    // Shows the notice of the failure, once, over the window where there is one.
    void tell();

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);

    Win32FolderDialog m_folder_dialog;
    // The message loop runs on the thread that made the shell (Shell::create).
    const DWORD m_ui_thread{GetCurrentThreadId()};
    HWND m_window{nullptr}; // destroyed by WM_CLOSE or fail_run
    win32::WindowClassResources m_window_class;
    std::wstring m_data_folder;
    std::string m_engine_version;
    std::optional<std::string> m_failure;
    std::optional<std::string> m_notice;
    bool m_told{false};
    std::optional<ScopedVariable> m_background_variable;
    int m_environment_attempts{0};
    int m_controller_attempts{0};

    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2Controller3> m_controller3; // the page's scale
    bool m_view_hidden{false};                      // while the window is minimised
    ComPtr<ICoreWebView2> m_webview;

    UiWakes m_wakes{[this] { m_core.run_due_job(); }};
};

// --- Start --------------------------------------------------------------------------------

Result<void> WebView2Shell::run(const ApplicationContext& context) {
    // Every failure from here on is told to the player in a message box as well: a program
    // started from Explorer has no standard error to show the text on.
    set_context(context);
    // The taskbar button is the installer's own, before any window exists: without an
    // explicit id the runtime gives the window a generated one, shared by every program built
    // on it, and the taskbar groups them together.
    SetCurrentProcessExplicitAppUserModelID(to_wide(context.identity.identifier).c_str());
    const win32::Apartment apartment;
    if (const HRESULT joined = apartment.joined(); FAILED(joined))
        return end_start(std::string(k_com_not_started) + hresult_text(joined),
                         window_failed_notice(hresult_code(joined)));

    // Before any window: without a runtime the player gets the notice and nothing else.
    CoTaskMemPtr<wchar_t> version;
    HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, version.put());
    if (FAILED(found) || version.get() == nullptr)
        return end_start(
            std::string(k_runtime_not_installed) +
                hresult_text(FAILED(found) ? found : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
            runtime_missing_notice());
    m_engine_version = three_numbers(from_wide(version.get()));

    // Elevated as another user (another administrator's credentials, or Administrator
    // Protection), the runtime's processes would run as the desktop's user and fail on this
    // user's data folder: the player is told why, before any window or folder is made. An
    // elevated run of the desktop's own user works, and so does a desktop whose shell cannot
    // be read.
    if (runs_elevated() && desktop_user() == DesktopUser::Another) {
        return end_start(std::string(k_other_users_desktop), other_users_desktop_notice());
    }

    // The web view's data goes below the user's local application data, never beside the
    // executable (WebView2's default), which is the player's Downloads folder or a read-only one.
    auto local = platform::local_app_data();
    if (!local)
        return end_start(std::string(k_no_local_data_folder), no_local_data_notice());
    auto data_folder = *local / context.window.data_folder / "WebView2";
    std::error_code made;
    std::filesystem::create_directories(data_folder, made);
    if (made) {
        const std::string folder = from_wide(data_folder.native());
        return end_start(data_folder_failure(folder, made.message()),
                         data_folder_notice(folder, ""));
    }
    m_data_folder = data_folder.native();

    if (auto created = create_window(); !created)
        return end_start(created.error());
    if (auto started = create_environment(); !started)
        return end_start(started.error());

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (m_wakes.handle_thread_message(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Tasks still sending events must not wait for a page that is gone.
    m_core.stop_delivery();
    m_webview.reset();
    m_controller3.reset();
    m_controller.reset();
    m_environment.reset();
    if (m_window != nullptr)
        DestroyWindow(m_window);
    win32::unregister_window_class();
    if (m_failure) {
        tell();
        return fail(*m_failure);
    }
    return {};
}

Result<void> WebView2Shell::end_start(std::string text, std::optional<std::string> notice) {
    if (notice && !m_notice)
        m_notice = std::move(*notice);
    tell();
    if (m_window != nullptr)
        DestroyWindow(m_window);
    win32::unregister_window_class();
    return fail(std::move(text));
}

tl::unexpected<std::string> WebView2Shell::refuse(std::string text, std::string notice) {
    if (!m_notice)
        m_notice = std::move(notice);
    return fail(std::move(text));
}

void WebView2Shell::tell() {
    if (m_told)
        return;
    m_told = true;
    // Every path that fails names its notice; should one not, the player still learns that
    // the window could not go on.
    const std::string notice = m_notice ? *m_notice : window_failed_notice("");
    HWND owner = m_window != nullptr && IsWindow(m_window) ? m_window : nullptr;
    // A minimised owner hides the boxes it owns.
    if (owner != nullptr && IsIconic(owner))
        ShowWindow(owner, SW_RESTORE);
    MessageBoxW(owner, to_wide(notice).c_str(),
                to_wide(m_core.context().identity.product_name).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::string WebView2Shell::creation_notice(HRESULT result) const {
    const std::string folder = from_wide(m_data_folder);
    const std::string code = hresult_code(result);
    // The documented codes of a data folder the runtime cannot make or use (E_UNEXPECTED:
    // "if runtime does not have permissions to the user data folder").
    if (result == E_ACCESSDENIED || result == E_UNEXPECTED ||
        result == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS))
        return data_folder_notice(folder, code);
    if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
        return data_folder_in_use_notice(folder, code);
    return runtime_broken_notice(code);
}

Result<void> WebView2Shell::create_window() {
    auto opened =
        win32::open_window(m_core.context().window, window_procedure, this, m_window_class);
    m_window = opened.value_or(nullptr);
    if (!opened) {
        const HRESULT failed = opened.error().result;
        const std::string_view lead =
            opened.error().step == win32::WindowRefusal::Step::RegisterClass ? k_no_window_class
                                                                             : k_no_window;
        return refuse(std::string(lead) + hresult_text(failed),
                      window_failed_notice(hresult_code(failed)));
    }
    return {};
}

Result<void> WebView2Shell::create_environment() {
    // Only the page's own scheme, with an authority (zr://localhost) and in its unsecured form.
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes{
        win32::make_scheme_registration(to_wide(k_scheme), false, true)};
    auto options =
        win32::make_environment_options(to_wide(ZR_WEBVIEW2_TARGET_VERSION), std::move(schemes));
    // A runtime too old for the controller options' colour takes it from this variable.
    if (!m_background_variable)
        m_background_variable.emplace(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF0D0D0D");
    ++m_environment_attempts;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) {
            return on_environment(result, environment);
        });
    HRESULT started = CreateCoreWebView2EnvironmentWithOptions(nullptr, m_data_folder.c_str(),
                                                               options.get(), handler.get());
    if (FAILED(started))
        return refuse(std::string(k_runtime_not_started) + hresult_text(started),
                      creation_notice(started));
    return {};
}

// Creation can fail once for passing reasons; the runtime's documentation advises one more
// try, except when the window is gone (E_ABORT) or the data folder is held by a runtime
// started with other options (ERROR_INVALID_STATE), which a retry cannot mend.
bool worth_retrying(HRESULT result, int attempts) {
    return attempts < 2 && result != E_ABORT && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

HRESULT WebView2Shell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    // The window is gone, or the run has failed and its notice is up: nothing more is made.
    if (m_window == nullptr || m_failure)
        return S_OK;
    if (FAILED(result) || environment == nullptr) {
        if (FAILED(result) && worth_retrying(result, m_environment_attempts)) {
            if (auto retried = create_environment(); !retried)
                fail_run(retried.error());
            return S_OK;
        }
        const HRESULT failed = FAILED(result) ? result : E_POINTER;
        fail_run(std::string(k_no_environment) + hresult_text(failed), creation_notice(failed));
        return S_OK;
    }
    m_environment = ComPtr<ICoreWebView2Environment>::share(environment);
    if (auto created = create_controller(); !created)
        fail_run(created.error());
    return S_OK;
}

Result<void> WebView2Shell::create_controller() {
    ++m_controller_attempts;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT result, ICoreWebView2Controller* controller) {
            return on_controller(result, controller);
        });
    // Created dark where the runtime can: the controller is white until its colour is set.
    HRESULT started = E_NOINTERFACE;
    ComPtr<ICoreWebView2ControllerOptions> options;
    auto environment10 =
        m_environment.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
    if (environment10 &&
        SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put()))) {
        const auto& colour = m_core.context().window.background;
        if (auto options3 =
                options.query<ICoreWebView2ControllerOptions3>(IID_ICoreWebView2ControllerOptions3))
            options3->put_DefaultBackgroundColor({255, colour.red, colour.green, colour.blue});
        started = environment10->CreateCoreWebView2ControllerWithOptions(m_window, options.get(),
                                                                         handler.get());
    } else {
        started = m_environment->CreateCoreWebView2Controller(m_window, handler.get());
    }
    if (FAILED(started))
        return refuse(std::string(k_web_view_not_created) + hresult_text(started),
                      creation_notice(started));
    return {};
}

HRESULT WebView2Shell::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (m_window == nullptr || m_failure)
        return S_OK;
    if (FAILED(result) || controller == nullptr) {
        // "When the app retries CreateCoreWebView2Controller upon failure, it is recommended
        // that the app restarts from creating a new WebView2 Environment": the old one may
        // belong to a runtime version that an update has removed since.
        if (FAILED(result) && worth_retrying(result, m_controller_attempts)) {
            m_environment.reset();
            if (auto retried = create_environment(); !retried)
                fail_run(retried.error());
            return S_OK;
        }
        const HRESULT failed = FAILED(result) ? result : E_POINTER;
        fail_run(std::string(k_web_view_not_created) + hresult_text(failed),
                 creation_notice(failed));
        return S_OK;
    }
    // The controller exists: from here the colour is its own, and the launcher started later
    // must inherit the player's environment as it was.
    if (m_background_variable)
        m_background_variable->restore();
    m_controller = ComPtr<ICoreWebView2Controller>::share(controller);
    // A runtime that makes a controller but not the web view or its settings is broken.
    if (auto set_up = set_up_web_view(); !set_up)
        fail_run(set_up.error(), runtime_broken_notice(""));
    return S_OK;
}

Result<void> WebView2Shell::set_up_web_view() {
    const auto& colour = m_core.context().window.background;
    if (auto controller2 =
            m_controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
        controller2->put_DefaultBackgroundColor({255, colour.red, colour.green, colour.blue});
    HRESULT got = m_controller->get_CoreWebView2(m_webview.put());
    if (FAILED(got) || !m_webview)
        return fail(std::string(k_web_view_unreachable) +
                    hresult_text(FAILED(got) ? got : E_POINTER));
    TRY_VOID(apply_settings());
    TRY_VOID(add_handlers());

    // The page follows the monitor's scale alone. The runtime's own detection multiplies it by
    // the user's text size (Settings, Accessibility, Text size), which would clip the 500 x 320
    // page in a window sized by the monitor and make its devicePixelRatio differ from the
    // shell's scale factor. Set at once: the runtime's first value is not what it detects.
    m_controller3 = m_controller.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3);
    if (!m_controller3)
        return fail(std::string(k_scale_control_missing));
    m_controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
    m_controller3->put_RasterizationScale(scale_factor());

    RECT client{};
    GetClientRect(m_window, &client);
    m_controller->put_Bounds(client);
    m_controller->put_IsVisible(TRUE);
    if (GetForegroundWindow() == m_window)
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

    // The bridge script must be in place before the page's first script: the first navigation
    // waits for its registration to complete.
    std::string start = std::string(k_origin) + "/" + m_core.context().window.start_page;
    auto registered =
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this, start](HRESULT result, LPCWSTR) {
                if (!m_webview)
                    return S_OK;
                if (FAILED(result)) {
                    fail_run(std::string(k_script_not_added) + hresult_text(result),
                             runtime_broken_notice(hresult_code(result)));
                    return S_OK;
                }
                HRESULT navigated = m_webview->Navigate(to_wide(start).c_str());
                if (FAILED(navigated))
                    fail_run(page_not_loaded(start, hresult_text(navigated)),
                             runtime_broken_notice(hresult_code(navigated)));
                return S_OK;
            });
    HRESULT added = m_webview->AddScriptToExecuteOnDocumentCreated(to_wide(bridge_script()).c_str(),
                                                                   registered.get());
    if (FAILED(added))
        return fail(std::string(k_script_not_added) + hresult_text(added));
    return {};
}

Result<void> WebView2Shell::apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT got = m_webview->get_Settings(settings.put());
    if (FAILED(got) || !settings)
        return fail(std::string(k_settings_unreachable) +
                    hresult_text(FAILED(got) ? got : E_POINTER));
    // The safety settings hold only on a runtime that has them; the loader refuses runtimes
    // older than these interfaces, so a missing one is a broken runtime, not an old one.
    auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3);
    auto settings5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5);
    auto settings6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6);
    if (!settings3 || !settings5 || !settings6)
        return fail(std::string(k_settings_missing));
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // Reload, find, print and the zoom keys; Alt+F4 is the system's and still closes.
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    settings5->put_IsPinchZoomEnabled(FALSE);
    settings6->put_IsSwipeNavigationEnabled(FALSE);
    // General autofill keeps its default (on), like the rest of what is not listed here.
    return {};
}

// Has `source` call `function(args)` on each of one of its events, through `add` (its
// add_WebMessageReceived or the like, whose handler interface has the IID `iid`); every handler
// of ours answers S_OK. A refusal is the failure to watch `what`.
template <typename Source, typename Handler, typename Function>
Result<void> watch(Source* source,
                   HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                   const IID& iid, Function function, const char* what) {
    EventRegistrationToken token{};
    const HRESULT added =
        (source->*add)(make_handler<Handler>(iid,
                                             [function = std::move(function)](auto*, auto* args) {
                                                 function(args);
                                                 return S_OK;
                                             })
                           .get(),
                       &token);
    if (FAILED(added))
        return fail(watch_failure(what, hresult_text(added)));
    return {};
}

// Top level and frames alike: the page's own origin only. Links, location changes and dropped
// files are cancelled. Batches a document that goes had not run are released by the core once
// the next one is ready: a message posted during the navigation is discarded too.
void hold_to_the_page(ICoreWebView2NavigationStartingEventArgs* args) {
    CoTaskMemPtr<wchar_t> uri;
    bool allowed =
        SUCCEEDED(args->get_Uri(uri.put())) && uri.get() && is_page_uri(from_wide(uri.get()));
    if (!allowed)
        args->put_Cancel(TRUE);
}

Result<void> WebView2Shell::add_handlers() {
    HRESULT filtered = m_webview->AddWebResourceRequestedFilter(
        (to_wide(k_scheme) + L"://*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(filtered))
        return fail(watch_failure("requests of the page's scheme", hresult_text(filtered)));
    ICoreWebView2* view = m_webview.get();
    TRY_VOID(watch(
        view, &ICoreWebView2::add_WebResourceRequested,
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2WebResourceRequestedEventArgs* args) { answer_resource_request(args); },
        "resource requests"));
    TRY_VOID(watch(view, &ICoreWebView2::add_NavigationStarting,
                   IID_ICoreWebView2NavigationStartingEventHandler, hold_to_the_page,
                   "navigations"));
    TRY_VOID(watch(view, &ICoreWebView2::add_FrameNavigationStarting,
                   IID_ICoreWebView2NavigationStartingEventHandler, hold_to_the_page,
                   "frame navigations"));
    // Handled without a window: nothing opens and window.open yields null.
    TRY_VOID(watch(
        view, &ICoreWebView2::add_NewWindowRequested,
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2NewWindowRequestedEventArgs* args) { args->put_Handled(TRUE); },
        "new windows"));
    // The page may ask for nothing the web view would grant (geolocation, notifications,
    // media devices, the clipboard's reading API).
    TRY_VOID(watch(
        view, &ICoreWebView2::add_PermissionRequested,
        IID_ICoreWebView2PermissionRequestedEventHandler,
        [](ICoreWebView2PermissionRequestedEventArgs* args) {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        },
        "permission requests"));
    TRY_VOID(watch(
        view, &ICoreWebView2::add_WebMessageReceived,
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this](ICoreWebView2WebMessageReceivedEventArgs* args) { on_web_message(args); },
        "messages"));
    TRY_VOID(watch(
        view, &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
        [this](ICoreWebView2ProcessFailedEventArgs* args) { on_process_failed(args); },
        "processes"));

    auto webview11 = m_webview.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
    if (!webview11)
        return fail(std::string(k_context_menu_missing));
    return watch(
        webview11.get(), &ICoreWebView2_11::add_ContextMenuRequested,
        IID_ICoreWebView2ContextMenuRequestedEventHandler,
        [this](ICoreWebView2ContextMenuRequestedEventArgs* args) { filter_context_menu(args); },
        "context menus");
}

// --- The local scheme --------------------------------------------------------------------

void WebView2Shell::answer_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskMemPtr<wchar_t> wide_uri;
    if (FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(wide_uri.put())) || wide_uri.get() == nullptr)
        return;
    std::string uri = from_wide(wide_uri.get());
    auto answer = m_pages.answer(uri, is_page_uri(uri) ? page_path(uri) : "");

    // The body is read on another thread after this handler returns: the stream holds its
    // own copy of the bytes.
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    if (!stream)
        return;
    std::string headers;
    for (const auto& [name, value] : response_headers(answer))
        headers += (headers.empty() ? "" : "\r\n") + name + ": " + value;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const wchar_t* reason = answer.status == 200 ? L"OK" : L"Not Found";
    if (FAILED(m_environment->CreateWebResourceResponse(stream.get(), answer.status, reason,
                                                        to_wide(headers).c_str(), response.put())))
        return;
    args->put_Response(response.get());
}

// --- Safety -------------------------------------------------------------------------------

// The web engine's own menu offers back, forward, reload, save, print and inspect: a reload
// in the middle of an install would bring back the idle view while the install runs on. Only
// the clipboard items stay; where none is left, no menu opens at all.
void WebView2Shell::filter_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(items.put())) || !items) {
        args->put_Handled(TRUE);
        return;
    }
    UINT32 count = 0;
    items->get_Count(&count);
    // From the end, so that removing an item moves none that is still to be looked at.
    for (UINT32 index = count; index-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        CoTaskMemPtr<wchar_t> name;
        bool kept =
            SUCCEEDED(items->GetValueAtIndex(index, item.put())) && item &&
            SUCCEEDED(item->get_Name(name.put())) && name.get() != nullptr &&
            (std::wstring_view(name.get()) == L"cut" || std::wstring_view(name.get()) == L"copy" ||
             std::wstring_view(name.get()) == L"paste" ||
             std::wstring_view(name.get()) == L"selectAll");
        if (!kept)
            items->RemoveValueAtIndex(index);
    }
    UINT32 left = 0;
    items->get_Count(&left);
    if (left == 0)
        args->put_Handled(TRUE);
}

// The browser process holds the page; once it has gone nothing can be shown or answered, so
// the run ends as a failure of the shell. A render process that ends (whatever its reason, a
// launch that failed included) is replaced by a reload, which brings the page back in its idle
// view, as often as the core allows; a renderer that cannot start would otherwise be reloaded
// without end.
void WebView2Shell::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind)))
        return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        fail_run(std::string(k_browser_ended), runtime_stopped_notice());
        return;
    }
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED || !m_webview || m_failure)
        return;
    if (m_core.page_process_ended() == Recovery::EndRun) {
        fail_run(
            page_keeps_ending(ShellCore::k_reloads_per_period, ShellCore::k_reload_period.count()),
            page_keeps_ending_on_windows_notice());
        return;
    }
    if (HRESULT reloaded = m_webview->Reload(); FAILED(reloaded))
        fail_run(page_not_loaded(std::string(k_origin) + "/" + m_core.context().window.start_page,
                                 hresult_text(reloaded)),
                 runtime_broken_notice(hresult_code(reloaded)));
}

// --- Calls from the page ------------------------------------------------------------------

void WebView2Shell::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The document that posted it: the core hears only the page's own.
    CoTaskMemPtr<wchar_t> source;
    const std::string sender = SUCCEEDED(args->get_Source(source.put())) && source.get() != nullptr
                                   ? from_wide(source.get())
                                   : std::string();
    // The bridge script posts strings only; anything else has no id to answer and is dropped.
    CoTaskMemPtr<wchar_t> wide_text;
    if (FAILED(args->TryGetWebMessageAsString(wide_text.put())) || wide_text.get() == nullptr)
        return;
    // An acknowledgement of a batch and a new document's readiness are the core's to act on.
    auto reply = m_core.responder([this](const std::string& answer) { post_to_page(answer); });
    m_core.receive(sender, from_wide(wide_text.get()), std::move(reply));
}

// --- Events to the page -------------------------------------------------------------------

void WebView2Shell::post_to_page(const std::string& json) {
    if (m_webview)
        m_webview->PostWebMessageAsJson(to_wide(json).c_str());
}

// A web message has no completion: the bridge script acknowledges each batch once it has
// run it, and the core releases the batch on that acknowledgement (or, for a batch lost with
// its document, once the next document is ready). Only a batch that could not be posted is
// released here.
void WebView2Shell::deliver_events(std::string batch, std::function<void()> delivered) {
    if (!m_webview || FAILED(m_webview->PostWebMessageAsJson(to_wide(batch).c_str())))
        m_core.post_to_ui_thread(std::move(delivered), std::chrono::milliseconds{0});
}

void WebView2Shell::fail_run(std::string text, std::string notice) {
    if (!m_notice)
        m_notice = std::move(notice);
    fail_run(std::move(text));
}

void WebView2Shell::fail_run(std::string text) {
    if (!m_failure)
        m_failure = std::move(text);
    // Posted: this runs inside the runtime's own handlers, where the controller must not be
    // closed, nor a message box's loop run.
    if (m_window != nullptr)
        PostMessageW(m_window, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(0);
}

// The web view goes before the notice: the box's own message loop runs this window's
// messages, and nothing of the runtime may call in while the player reads.
void WebView2Shell::close_web_view() {
    m_core.stop_delivery();
    if (m_controller)
        m_controller->Close();
    m_webview.reset();
    m_controller.reset();
}

// --- The window procedure -----------------------------------------------------------------
// The window's own facts are window_win32's; here the web view follows the window.

LRESULT CALLBACK WebView2Shell::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // The shell learns its window here, on the first message: everything below answers
        // through m_window, also while CreateWindowExW has not yet returned.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* creating = static_cast<WebView2Shell*>(create->lpCreateParams);
        creating->m_window = window;
        creating->m_wakes.set_window(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
    }
    auto* shell = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (shell == nullptr)
        return DefWindowProcW(window, message, wparam, lparam);
    return shell->on_message(message, wparam, lparam);
}

LRESULT WebView2Shell::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (m_wakes.handle_window_message(m_window, message, wparam))
        return 0;
    switch (message) {
    case WM_NCCALCSIZE:
        // No frame: the client area is the whole window, and the page draws its own title.
        // Both forms answer so, the one at creation (wParam FALSE, a bare rectangle) as well as
        // the later ones; with the first left to the system, the window would keep a caption's
        // and borders' worth of non-client area.
        return 0;
    case WM_CLOSE:
        // A failed run: the player reads why over the window, then it goes. A close that comes
        // while the notice is up (or after) changes nothing.
        if (m_failure) {
            if (!m_told) {
                close_web_view();
                tell();
                if (m_window != nullptr)
                    DestroyWindow(m_window);
            }
            return 0;
        }
        break;
    case WM_SIZE:
        if (!m_controller)
            break;
        // Minimised, the view keeps its bounds and is hidden, so that it stops rendering and
        // is not laid out anew at the iconic window's size; restored, it is shown again.
        if (wparam == SIZE_MINIMIZED || IsIconic(m_window)) {
            if (!m_view_hidden)
                m_controller->put_IsVisible(FALSE);
            m_view_hidden = true;
            break;
        }
        {
            RECT client{};
            GetClientRect(m_window, &client);
            m_controller->put_Bounds(client);
        }
        if (m_view_hidden)
            m_controller->put_IsVisible(TRUE);
        m_view_hidden = false;
        break;
    case WM_MOVE:
    case WM_MOVING:
        if (m_controller)
            m_controller->NotifyParentWindowPositionChanged();
        break;
    case WM_DPICHANGED: {
        // The new monitor's scale for the page (the runtime no longer follows it itself), then
        // the system's suggestion, which keeps the window's logical size there.
        if (m_controller3)
            m_controller3->put_RasterizationScale(win32::scale_of(HIWORD(wparam)));
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETFOCUS:
        if (m_controller)
            m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
    case WM_ACTIVATE:
        // The system then gives the window the keyboard (WM_SETFOCUS, which hands it on again).
        if (LOWORD(wparam) != WA_INACTIVE && m_controller)
            m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        break;
    case WM_DESTROY:
        if (m_controller)
            m_controller->Close();
        m_webview.reset();
        m_controller3.reset();
        m_controller.reset();
        m_window = nullptr;
        m_wakes.set_window(nullptr);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_window, message, wparam, lparam);
}

} // namespace

std::unique_ptr<Shell> Shell::create() {
    return std::make_unique<WebView2Shell>();
}

} // namespace zr::shell

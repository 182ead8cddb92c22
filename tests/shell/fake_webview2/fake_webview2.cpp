// A stand-in WebView2 runtime for testing the installer's host under Wine, where no real
// runtime runs. It is built as EmbeddedBrowserWebView.dll and found the way a fixed-version
// runtime is (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER), so the host's loader, its COM calls and its
// handlers are exercised for real. It renders nothing: it records what the host did as JSON
// lines (ZR_FAKE_WEBVIEW2_RECORD) and plays the page from a script of actions
// (ZR_FAKE_WEBVIEW2_SCRIPT, one JSON object a line) once the first document has loaded.
//
// Like the real runtime it completes creation and script registration later, through the
// thread's message loop, never inside the call that asked for them; the host's handlers then
// run on the UI thread one at a time, as they would on Windows. It holds the host to what
// Microsoft documents the runtime to do: a call from another thread answers
// RPC_E_WRONG_THREAD; a background colour whose alpha is neither 0 nor 255 is refused; the
// first background is WEBVIEW2_DEFAULT_BACKGROUND_COLOR's when set, before the controller
// options'; the rasterization scale is the monitor's times the user's text size while the
// runtime detects it, and reads 1.0 until its detection has run; a custom scheme's request
// URIs reach the filters and the handler normalized. ZR_FAKE_WEBVIEW2_WITHOUT plays an older
// runtime that lacks the interfaces it names.

#include "com.h"
#include "uri_rules.h"
#include "webview2_stubs.h"
#include "window_facts.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <objidl.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zr::fake {
namespace {

using Json = nlohmann::json;

const wchar_t* const k_page_uri = L"zr://localhost/index.html";
constexpr UINT k_run_job = WM_APP + 1;
constexpr UINT_PTR k_poll_timer = 1;

// --- The record and the job queue -----------------------------------------------------------

void record(Json line);
void post_job(std::function<void()> job);
void post_job_after(std::function<void()> job, UINT milliseconds);
bool on_ui_thread();
bool runtime_lacks(const wchar_t* interface_name);
bool is_custom_scheme(const std::wstring& uri);

// WebView2 objects belong to the thread that created the environment. The runtime answers a
// call from any other thread with RPC_E_WRONG_THREAD and does nothing; so does the fake, and it
// records the call, which every host test looks for.
HRESULT wrong_thread(const char* call) {
    record({{"event", "wrong_thread_call"}, {"call", call}, {"wrong_thread", true}});
    return RPC_E_WRONG_THREAD;
}
#define ZR_FAKE_UI_THREAD_ONLY()                                                                   \
    do {                                                                                           \
        if (!on_ui_thread())                                                                       \
            return wrong_thread(__func__);                                                         \
    } while (false)

std::string text_of(const std::wstring& text) {
    return utf8(text);
}

Json hresult_json(HRESULT result) {
    return static_cast<std::uint32_t>(result);
}

// --- Event handler lists --------------------------------------------------------------------

// The add_ and remove_ methods of one event of a runtime object, kept in `list` (a Handlers).
#define ZR_FAKE_EVENT(event, handler_type, list)                                                   \
    HRESULT STDMETHODCALLTYPE add_##event(handler_type* handler, EventRegistrationToken* token)    \
        override {                                                                                 \
        ZR_FAKE_UI_THREAD_ONLY();                                                                  \
        return list.add(handler, token);                                                           \
    }                                                                                              \
    HRESULT STDMETHODCALLTYPE remove_##event(EventRegistrationToken token) override {              \
        ZR_FAKE_UI_THREAD_ONLY();                                                                  \
        return list.remove(token);                                                                 \
    }

// The handlers the host added for one event, called in the order they were added.
template <class Handler> class Handlers {
public:
    explicit Handlers(const char* name) : m_name(name) {}

    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr)
            return E_POINTER;
        token->value = ++m_last_token;
        m_handlers.emplace_back(token->value, Ref<Handler>::share(handler));
        record({{"event", "add_handler"}, {"name", m_name}});
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(m_handlers, [&](const auto& entry) { return entry.first == token.value; });
        record({{"event", "remove_handler"}, {"name", m_name}});
        return S_OK;
    }
    // Calls every handler with `sender` and `args`; a copy of the list, so that a handler
    // may remove itself.
    template <class Sender, class Args> void raise(Sender* sender, Args* args) {
        auto handlers = m_handlers;
        for (auto& [token, handler] : handlers) {
            const HRESULT result = handler->Invoke(sender, args);
            if (FAILED(result))
                record({{"event", "handler_failed"},
                        {"name", m_name},
                        {"hresult", hresult_json(result)}});
        }
    }
    bool empty() const { return m_handlers.empty(); }
    void clear() { m_handlers.clear(); }

private:
    const char* m_name;
    std::int64_t m_last_token{0};
    std::vector<std::pair<std::int64_t, Ref<Handler>>> m_handlers;
};

// --- Settings -------------------------------------------------------------------------------

// Every boolean setting the host may change, with the real runtime's defaults; each put is
// recorded in order.
class Settings final : public Object<StubICoreWebView2Settings6> {
public:
#define ZR_FAKE_BOOL_SETTING(name)                                                                 \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                                   \
        ZR_FAKE_UI_THREAD_ONLY();                                                                  \
        return get(#name, value);                                                                  \
    }                                                                                              \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                                    \
        ZR_FAKE_UI_THREAD_ONLY();                                                                  \
        return put(#name, value);                                                                  \
    }
    ZR_FAKE_BOOL_SETTING(IsScriptEnabled)
    ZR_FAKE_BOOL_SETTING(IsWebMessageEnabled)
    ZR_FAKE_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
    ZR_FAKE_BOOL_SETTING(IsStatusBarEnabled)
    ZR_FAKE_BOOL_SETTING(AreDevToolsEnabled)
    ZR_FAKE_BOOL_SETTING(AreDefaultContextMenusEnabled)
    ZR_FAKE_BOOL_SETTING(AreHostObjectsAllowed)
    ZR_FAKE_BOOL_SETTING(IsZoomControlEnabled)
    ZR_FAKE_BOOL_SETTING(IsBuiltInErrorPageEnabled)
    ZR_FAKE_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
    ZR_FAKE_BOOL_SETTING(IsPasswordAutosaveEnabled)
    ZR_FAKE_BOOL_SETTING(IsGeneralAutofillEnabled)
    ZR_FAKE_BOOL_SETTING(IsPinchZoomEnabled)
    ZR_FAKE_BOOL_SETTING(IsSwipeNavigationEnabled)
#undef ZR_FAKE_BOOL_SETTING

    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_user_agent, value);
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_user_agent = value != nullptr ? value : L"";
        record({{"event", "setting"}, {"name", "UserAgent"}, {"value", text_of(m_user_agent)}});
        return S_OK;
    }

private:
    HRESULT get(const char* name, BOOL* value) {
        return give_value(m_values.at(name) ? TRUE : FALSE, value);
    }
    HRESULT put(const char* name, BOOL value) {
        m_values.at(name) = value != FALSE;
        record({{"event", "setting"}, {"name", name}, {"value", value != FALSE}});
        return S_OK;
    }

    std::map<std::string, bool> m_values{
        {"IsScriptEnabled", true},
        {"IsWebMessageEnabled", true},
        {"AreDefaultScriptDialogsEnabled", true},
        {"IsStatusBarEnabled", true},
        {"AreDevToolsEnabled", true},
        {"AreDefaultContextMenusEnabled", true},
        {"AreHostObjectsAllowed", true},
        {"IsZoomControlEnabled", true},
        {"IsBuiltInErrorPageEnabled", true},
        {"AreBrowserAcceleratorKeysEnabled", true},
        {"IsPasswordAutosaveEnabled", false},
        {"IsGeneralAutofillEnabled", true},
        {"IsPinchZoomEnabled", true},
        {"IsSwipeNavigationEnabled", true},
    };
    std::wstring m_user_agent = L"Mozilla/5.0 (fake WebView2)";
};

// --- Web resources --------------------------------------------------------------------------

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_uri, uri);
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(L"GET", method);
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(nullptr, content);
    }

private:
    std::wstring m_uri;
};

class Response final : public Object<StubICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : m_content(Ref<IStream>::share(content)), m_status(status), m_reason(std::move(reason)),
          m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_content.give(content);
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_content = Ref<IStream>::share(content);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_status, status);
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_reason, reason);
    }

    // What the runtime would send to the page, read as the runtime reads it: the stream from
    // where the host left it, to its end.
    Json describe() const {
        Json answer{{"status", m_status}, {"reason", text_of(m_reason)}};
        Json headers = Json::array();
        const std::string all = text_of(m_headers);
        std::size_t start = 0;
        while (start <= all.size() && !all.empty()) {
            const std::size_t end = all.find("\r\n", start);
            headers.push_back(all.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        answer["headers"] = headers;
        if (!m_content) {
            answer["body_hex"] = nullptr;
            return answer;
        }
        std::string body;
        char piece[65536];
        ULONG got = 0;
        while (SUCCEEDED(m_content->Read(piece, sizeof piece, &got)) && got > 0)
            body.append(piece, got);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(body.size() * 2);
        for (unsigned char byte : body) {
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        answer["body_hex"] = hex;
        return answer;
    }

private:
    Ref<IStream> m_content;
    int m_status;
    std::wstring m_reason;
    std::wstring m_headers;
};

class ResourceArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : m_request(make<Request>(std::move(uri))), m_context(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_request.give(request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_response.give(response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_response = Ref<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_context, context);
    }
    ICoreWebView2WebResourceResponse* response() const { return m_response.get(); }

private:
    Ref<Request> m_request;
    Ref<ICoreWebView2WebResourceResponse> m_response;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
};

// --- Event arguments ------------------------------------------------------------------------

class NavigationArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationArgs(std::wstring uri, UINT64 id) : m_uri(std::move(uri)), m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_uri, uri);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return answer(FALSE, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return answer(FALSE, value);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return answer(m_cancel, cancel);
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_id, id);
    }
    bool cancelled() const { return m_cancel != FALSE; }

private:
    static HRESULT answer(BOOL value, BOOL* out) { return give_value(value, out); }
    std::wstring m_uri;
    UINT64 m_id;
    BOOL m_cancel{FALSE};
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_uri, uri);
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_new_window = window != nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_handled, handled);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(TRUE, value);
    }
    Json describe() const {
        return {{"handled", m_handled != FALSE}, {"new_window", m_new_window}};
    }

private:
    std::wstring m_uri;
    BOOL m_handled{FALSE};
    bool m_new_window{false};
};

class PermissionArgs final : public Object<StubICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
        : m_uri(std::move(uri)), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_uri, uri);
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_kind, kind);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(TRUE, value);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_state, state);
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_state = state;
        return S_OK;
    }
    COREWEBVIEW2_PERMISSION_STATE state() const { return m_state; }

private:
    std::wstring m_uri;
    COREWEBVIEW2_PERMISSION_KIND m_kind;
    COREWEBVIEW2_PERMISSION_STATE m_state{COREWEBVIEW2_PERMISSION_STATE_DEFAULT};
};

class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
    // `text` is what the page posted as a string; `json` the JSON form of whatever it posted.
    MessageArgs(std::wstring source, std::wstring json, bool is_string, std::wstring text)
        : m_source(std::move(source)), m_json(std::move(json)), m_is_string(is_string),
          m_text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_source, source);
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_json, json);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (text == nullptr)
            return E_POINTER;
        if (!m_is_string) {
            *text = nullptr;
            return E_INVALIDARG; // as the runtime answers for a message that is not a string
        }
        return give_text(m_text, text);
    }

private:
    std::wstring m_source;
    std::wstring m_json;
    bool m_is_string;
    std::wstring m_text;
};

class MenuItem final : public Object<StubICoreWebView2ContextMenuItem> {
public:
    MenuItem(std::wstring name, INT32 id) : m_name(std::move(name)), m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_name, name);
    }
    HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* label) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_name, label);
    }
    HRESULT STDMETHODCALLTYPE get_CommandId(INT32* id) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_id, id);
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, kind);
    }
    HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* enabled) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(TRUE, enabled);
    }
    const std::wstring& name() const { return m_name; }

private:
    std::wstring m_name;
    INT32 m_id;
};

class MenuItems final : public Object<StubICoreWebView2ContextMenuItemCollection> {
public:
    explicit MenuItems(const std::vector<std::wstring>& names) {
        for (const auto& name : names)
            m_items.push_back(make<MenuItem>(name, static_cast<INT32>(m_items.size() + 1)));
    }
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(static_cast<UINT32>(m_items.size()), count);
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2ContextMenuItem** item) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (item == nullptr)
            return E_POINTER;
        if (index >= m_items.size())
            return E_INVALIDARG;
        return m_items[index].give(item);
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (index >= m_items.size())
            return E_INVALIDARG;
        m_items.erase(m_items.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index,
                                                 ICoreWebView2ContextMenuItem* item) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "context_menu_insert"}, {"index", index}});
        (void)item;
        return E_NOTIMPL; // the fake can only keep or drop the items it offered
    }
    Json names() const {
        Json names = Json::array();
        for (const auto& item : m_items)
            names.push_back(text_of(item->name()));
        return names;
    }

private:
    std::vector<Ref<MenuItem>> m_items;
};

class MenuArgs final : public Object<StubICoreWebView2ContextMenuRequestedEventArgs> {
public:
    explicit MenuArgs(const std::vector<std::wstring>& names) : m_items(make<MenuItems>(names)) {}
    HRESULT STDMETHODCALLTYPE
    get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_items.give(items);
    }
    HRESULT STDMETHODCALLTYPE get_Location(POINT* point) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value({10, 10}, point);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_handled, handled);
    }
    Json describe() const { return {{"handled", m_handled != FALSE}, {"items", m_items->names()}}; }

private:
    Ref<MenuItems> m_items;
    BOOL m_handled{FALSE};
};

// A process failure with its kind, its reason and its exit code, as runtimes since 1.0.818
// describe it (ICoreWebView2ProcessFailedEventArgs2 and 3).
class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs3> {
public:
    ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                      COREWEBVIEW2_PROCESS_FAILED_REASON reason, int exit_code)
        : m_kind(kind), m_reason(reason), m_exit_code(exit_code) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_kind, kind);
    }
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
        return give_value(m_reason, reason);
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* exit_code) override {
        return give_value(m_exit_code, exit_code);
    }
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
        // Only utility and plug-in processes have one.
        return give_text(L"", description);
    }
    HRESULT STDMETHODCALLTYPE
    get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) override {
        if (frames == nullptr)
            return E_POINTER;
        *frames = nullptr;
        // The frames of a frame-only renderer are not modelled; for every other kind the
        // documented answer is null.
        return m_kind == COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED ? E_NOTIMPL
                                                                                      : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FailureSourceModulePath(LPWSTR* path) override {
        return give_text(L"", path);
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason;
    int m_exit_code;
};

class NavigationCompletedArgs final : public Object<StubICoreWebView2NavigationCompletedEventArgs> {
public:
    explicit NavigationCompletedArgs(UINT64 id) : m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        return give_value(TRUE, success);
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        return give_value(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give_value(m_id, id); }

private:
    UINT64 m_id;
};

class ContentLoadedArgs final : public Object<StubICoreWebView2DOMContentLoadedEventArgs> {
public:
    explicit ContentLoadedArgs(UINT64 id) : m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return give_value(m_id, id); }

private:
    UINT64 m_id;
};

class BrowserExitedArgs final : public Object<StubICoreWebView2BrowserProcessExitedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE
    get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
        return give_value(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED, kind);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
        return give_value(0, id); // no process of its own
    }
};

// --- The web view ---------------------------------------------------------------------------

class WebView final : public Object<StubICoreWebView2_11> {
public:
    WebView() : m_settings(make<Settings>()) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_settings.give(settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_source, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (uri == nullptr)
            return E_INVALIDARG;
        if (browser_gone("Navigate"))
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        record({{"event", "navigate"}, {"uri", text_of(uri)}, {"scripts_before", m_scripts}});
        std::wstring target = uri;
        post_job([self = Ref<WebView>::share(this), target] { self->load(target); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "navigate_to_string"}, {"length", html != nullptr ? wcslen(html) : 0}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (browser_gone("Reload"))
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        record({{"event", "reload"}});
        post_job([self = Ref<WebView>::share(this)] { self->load(self->m_source); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (script == nullptr)
            return E_INVALIDARG;
        ++m_scripts;
        record({{"event", "add_script"},
                {"navigations_before", m_navigations},
                {"script", text_of(script)}});
        if (handler != nullptr) {
            post_job(
                [handler =
                     Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(
                         handler),
                 id = std::to_wstring(m_scripts)] { handler->Invoke(S_OK, id.c_str()); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler*) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "execute_script"}, {"script", script != nullptr ? text_of(script) : ""}});
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (json == nullptr)
            return E_INVALIDARG;
        if (browser_gone("PostWebMessageAsJson"))
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        const std::string text = text_of(json);
        Json parsed = Json::parse(text, nullptr, false);
        Json message = parsed.is_discarded() ? Json(text) : parsed;
        record({{"event", "posted"}, {"valid_json", !parsed.is_discarded()}, {"message", message}});
        ++m_posted;
        send_to_document(std::move(message));
        notify_script();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "posted_string"}, {"text", text != nullptr ? text_of(text) : ""}});
        ++m_posted;
        notify_script();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (uri == nullptr)
            return E_INVALIDARG;
        m_filters.emplace_back(uri, context);
        record(
            {{"event", "filter"}, {"uri", text_of(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "remove_filter"},
                {"uri", uri != nullptr ? text_of(uri) : ""},
                {"context", static_cast<int>(context)}});
        std::erase_if(m_filters, [&](const auto& f) {
            return uri != nullptr && f.first == uri && f.second == context;
        });
        return S_OK;
    }

    ZR_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                  m_navigation_starting)
    ZR_FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                  m_frame_navigation_starting)
    ZR_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                  m_navigation_completed)
    ZR_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                  m_resource_requested)
    ZR_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                  m_message_received)
    ZR_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
                  m_new_window_requested)
    ZR_FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler,
                  m_permission_requested)
    ZR_FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, m_process_failed)
    ZR_FAKE_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler,
                  m_context_menu_requested)
    ZR_FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler,
                  m_title_changed)
    ZR_FAKE_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, m_content_loaded)

    // --- What the page and the browser do, played by the script ----------------------------

    // A navigation of the top document, in steps through the message loop as the runtime
    // takes them: NavigationStarting; if the host lets it go on, the navigation is under way
    // (messages posted meanwhile are discarded) until a render process has the new document,
    // which is requested through the local scheme; then DOMContentLoaded and
    // NavigationCompleted. A script may hold a navigation after its start.
    void load(const std::wstring& uri) {
        ++m_navigations;
        auto args = make<NavigationArgs>(uri, m_navigations);
        m_navigation_starting.raise(static_cast<ICoreWebView2*>(this), args.get());
        record({{"event", "navigation_starting"},
                {"uri", text_of(uri)},
                {"frame", false},
                {"cancel", args->cancelled()}});
        if (args->cancelled())
            return;
        // "If a navigation occurs before the message is posted to the page, the message is
        // discarded."
        discard_undelivered("navigation");
        m_navigating = true;
        m_source = uri;
        auto rest = [self = Ref<WebView>::share(this), uri, id = m_navigations] {
            self->commit(uri, id);
        };
        if (m_hold_navigation) {
            m_hold_navigation = false;
            m_held = std::move(rest);
            record({{"event", "navigation_held"}});
            notify_page_change();
            return;
        }
        // A render process started anew takes its time; many of the host's messages run
        // meanwhile.
        if (const UINT launch = std::exchange(m_launch_ms, 0); launch > 0) {
            post_job_after(std::move(rest), launch);
            return;
        }
        post_job(std::move(rest));
    }

    // The rest of a navigation held after its start.
    bool continue_navigation() {
        if (!m_held)
            return false;
        post_job(std::exchange(m_held, nullptr));
        return true;
    }
    void hold_next_navigation() { m_hold_navigation = true; }
    bool navigation_held() const { return static_cast<bool>(m_held); }
    int documents() const { return m_documents; }

    // From now on the render process fails to launch `times` more times (-1: every time),
    // as a renderer that an antivirus or a broken runtime stops does after every reload.
    void fail_launches(int times) { m_launch_failures = times; }
    // The next render process takes `milliseconds` to start (the runtime launches a process).
    void launch_takes(UINT milliseconds) { m_launch_ms = milliseconds; }

    // From now on the page does what the bridge script does in every document: it posts
    // `ready` (unless null) as soon as the document exists, and acknowledges each event
    // batch it receives with {"delivered": true}.
    void play_bridge(Json ready) {
        m_bridge = true;
        m_ready = std::move(ready);
    }

    // What reached the page and what was lost, for the script's waits.
    int delivered_batches() const { return m_delivered_batches; }
    bool answer_delivered(const Json& id) const { return m_delivered_answers.count(id.dump()) > 0; }
    int discarded_in_navigation() const { return m_discarded_in_navigation; }

    // A navigation the page starts (a link, location, a frame): recorded with the host's
    // answer; nothing is loaded.
    void navigate(const std::wstring& uri, bool frame) {
        auto args = make<NavigationArgs>(uri, ++m_navigations);
        (frame ? m_frame_navigation_starting : m_navigation_starting)
            .raise(static_cast<ICoreWebView2*>(this), args.get());
        record({{"event", "navigation_starting"},
                {"uri", text_of(uri)},
                {"frame", frame},
                {"cancel", args->cancelled()}});
    }

    // One request of the page for `uri`, answered by the host if one of its filters matches.
    // The filter and the handler see the URI as the runtime has normalized it ("uri"); the
    // record keeps what the page asked for beside it ("asked") where the two differ.
    void request(const std::wstring& asked, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        const std::wstring uri = as_the_runtime_reads(asked);
        Json line{{"event", "response"}, {"uri", text_of(uri)}};
        if (uri != asked)
            line["asked"] = text_of(asked);
        if (!filtered(uri, context)) {
            line["filtered"] = false;
            record(line);
            return;
        }
        auto args = make<ResourceArgs>(uri, context);
        m_resource_requested.raise(static_cast<ICoreWebView2*>(this), args.get());
        line["filtered"] = true;
        if (auto* response = args->response(); response != nullptr) {
            // Our own response object unless the host made one elsewhere, which would be a
            // fault worth seeing.
            auto* own = dynamic_cast<Response*>(response);
            line["answer"] =
                own != nullptr ? own->describe() : Json("not made by this environment");
        } else {
            line["answer"] = nullptr;
        }
        record(line);
        ++m_responses;
        notify_script();
    }

    void message(const std::wstring& source, const Json& message) {
        // Only a document can post: none while its render process is gone or starting.
        if (m_document == 0) {
            record({{"event", "no_document"}, {"message", message}});
            return;
        }
        const bool is_string = message.is_string();
        const std::wstring json = wide(message.dump());
        const std::wstring text = is_string ? wide(message.get<std::string>()) : L"";
        auto args = make<MessageArgs>(source, json, is_string, text);
        m_message_received.raise(static_cast<ICoreWebView2*>(this), args.get());
    }

    void new_window(const std::wstring& uri) {
        auto args = make<NewWindowArgs>(uri);
        m_new_window_requested.raise(static_cast<ICoreWebView2*>(this), args.get());
        Json line{{"event", "new_window"}, {"uri", text_of(uri)}};
        line.update(args->describe());
        record(line);
    }

    void permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind) {
        auto args = make<PermissionArgs>(uri, kind);
        m_permission_requested.raise(static_cast<ICoreWebView2*>(this), args.get());
        record({{"event", "permission"},
                {"kind", static_cast<int>(kind)},
                {"state", static_cast<int>(args->state())}});
    }

    void context_menu(const std::vector<std::wstring>& names) {
        auto args = make<MenuArgs>(names);
        m_context_menu_requested.raise(static_cast<ICoreWebView2*>(this), args.get());
        Json line{{"event", "context_menu"}};
        line.update(args->describe());
        record(line);
    }

    // A process of the runtime fails. The main frame's render process takes the document
    // with it (the runtime shows an error page until the host reloads); the browser process
    // takes the whole web view, which is closed from then on.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                        COREWEBVIEW2_PROCESS_FAILED_REASON reason, int exit_code) {
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
            kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            m_document = 0;
            m_navigating = false;
            m_held = nullptr;
            discard_undelivered(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                    ? "browser process ended"
                                    : "render process ended");
        }
        auto args = make<ProcessFailedArgs>(kind, reason, exit_code);
        record({{"event", "process_failed"},
                {"kind", static_cast<int>(kind)},
                {"reason", static_cast<int>(reason)},
                {"exit_code", exit_code}});
        m_process_failed.raise(static_cast<ICoreWebView2*>(this), args.get());
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            world_browser_gone();
            close();
        }
    }

    int posted() const { return m_posted; }
    int responses() const { return m_responses; }

    // The controller closed: the handlers go, which also ends any cycle through them.
    void close() {
        m_navigation_starting.clear();
        m_frame_navigation_starting.clear();
        m_navigation_completed.clear();
        m_resource_requested.clear();
        m_message_received.clear();
        m_new_window_requested.clear();
        m_permission_requested.clear();
        m_process_failed.clear();
        m_context_menu_requested.clear();
        m_title_changed.clear();
        m_content_loaded.clear();
    }

    static void run_script();
    static void notify_script();
    static void notify_page_change();

private:
    // A render process has the new document, unless it fails to launch.
    void commit(const std::wstring& uri, UINT64 id) {
        if (!m_navigating || m_navigations != id)
            return; // ended meanwhile, by a failure or another navigation
        if (m_launch_failures != 0) {
            if (m_launch_failures > 0)
                --m_launch_failures;
            // A host that reloads without end would keep this loop going for ever; the record
            // says so once and the runtime leaves the error page alone.
            if (++m_launches_failed > k_launch_failure_limit) {
                if (m_launches_failed == k_launch_failure_limit + 1)
                    record({{"event", "reloads_without_end"}, {"failed", k_launch_failure_limit}});
                m_navigating = false;
                return;
            }
            process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                           COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED, k_launch_failed_code);
            return;
        }
        request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        // The new document exists: the scripts added for document creation run in it now.
        m_navigating = false;
        m_document = ++m_documents;
        record({{"event", "document"}, {"number", m_document}, {"uri", text_of(uri)}});
        if (m_bridge && !m_ready.is_null()) {
            post_job([self = Ref<WebView>::share(this), document = m_document] {
                if (self->m_document == document)
                    self->message(k_page_uri, self->m_ready);
            });
        }
        post_job([self = Ref<WebView>::share(this), id, document = m_document] {
            self->complete(id, document);
        });
    }

    void complete(UINT64 id, int document) {
        if (m_document != document)
            return;
        auto loaded = make<ContentLoadedArgs>(id);
        m_content_loaded.raise(static_cast<ICoreWebView2*>(this), loaded.get());
        auto completed = make<NavigationCompletedArgs>(id);
        m_navigation_completed.raise(static_cast<ICoreWebView2*>(this), completed.get());
        record({{"event", "navigation_completed"}, {"document", document}});
        if (!m_loaded) {
            m_loaded = true;
            post_job(run_script);
        }
        notify_page_change();
    }

    // A posted message reaches the document later; one that finds a navigation under way, or
    // no document, is discarded.
    void send_to_document(Json message) {
        if (m_navigating || m_document == 0) {
            m_discarded_in_navigation += m_navigating ? 1 : 0;
            record({{"event", "discarded"},
                    {"why", m_navigating ? "navigation" : "no document"},
                    {"message", std::move(message)}});
            notify_page_change();
            return;
        }
        m_undelivered.emplace_back(m_document, std::move(message));
        post_job([self = Ref<WebView>::share(this)] { self->deliver_posted(); });
    }
    void deliver_posted() {
        if (m_undelivered.empty())
            return;
        auto [document, message] = std::move(m_undelivered.front());
        m_undelivered.pop_front();
        const bool batch = message.is_object() && message.contains("events");
        if (batch)
            ++m_delivered_batches;
        else if (message.is_object() && message.contains("id"))
            m_delivered_answers.insert(message["id"].dump());
        record({{"event", "delivered"}, {"document", document}, {"message", std::move(message)}});
        if (batch && m_bridge) {
            // The bridge script runs the batch, then acknowledges it.
            post_job([self = Ref<WebView>::share(this), document] {
                if (self->m_document == document)
                    self->message(k_page_uri, Json(Json{{"delivered", true}}.dump()));
            });
        }
        notify_page_change();
    }
    void discard_undelivered(const char* why) {
        const bool navigation = std::string_view(why) == "navigation";
        for (auto& [document, message] : m_undelivered) {
            m_discarded_in_navigation += navigation ? 1 : 0;
            record({{"event", "discarded"}, {"why", why}, {"message", std::move(message)}});
        }
        if (!m_undelivered.empty())
            notify_page_change();
        m_undelivered.clear();
    }

    // Once the browser process has gone, the web view answers every call as closed.
    static bool browser_gone(const char* call);
    static void world_browser_gone();

    // Exit code 40 is what the runtime's process launcher reports for a render process that
    // could not start (WebView2Feedback #2429).
    static constexpr int k_launch_failed_code = 40;
    static constexpr int k_launch_failure_limit = 100;

    // A request's URI as the handler gets it: a custom scheme's normalized, any other only
    // without its fragment (a fragment is never part of a request).
    static std::wstring as_the_runtime_reads(const std::wstring& uri) {
        return is_custom_scheme(uri) ? normalize_uri(uri) : uri.substr(0, uri.find(L'#'));
    }

    // The runtime's filter rule: the glob over the URI as read above, with the filter's own
    // custom-scheme URI normalized alike; the context is ALL or the request's own.
    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
        for (const auto& [pattern, filter_context] : m_filters) {
            // An empty filter matches no URI.
            if (pattern.empty() || (filter_context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL &&
                                    filter_context != context))
                continue;
            if (glob_match(is_custom_scheme(pattern) ? normalize_uri(pattern) : pattern, uri))
                return true;
        }
        return false;
    }

    Ref<Settings> m_settings;
    std::wstring m_source = L"about:blank";
    int m_scripts{0};
    UINT64 m_navigations{0};
    int m_posted{0};
    int m_responses{0}; // requests the host's filters took, answered or not
    bool m_loaded{false};
    bool m_navigating{false};
    int m_document{0}; // the document in the view, 0 while there is none
    int m_documents{0};
    bool m_hold_navigation{false};
    std::function<void()> m_held;
    int m_launch_failures{0};
    UINT m_launch_ms{0};
    int m_launches_failed{0};
    std::deque<std::pair<int, Json>> m_undelivered;
    bool m_bridge{false};
    Json m_ready;
    int m_delivered_batches{0};
    std::set<std::string> m_delivered_answers; // the ids, as JSON text
    int m_discarded_in_navigation{0};
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> m_filters;
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting{
        "NavigationStarting"};
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_frame_navigation_starting{
        "FrameNavigationStarting"};
    Handlers<ICoreWebView2NavigationCompletedEventHandler> m_navigation_completed{
        "NavigationCompleted"};
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_resource_requested{
        "WebResourceRequested"};
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_message_received{"WebMessageReceived"};
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window_requested{
        "NewWindowRequested"};
    Handlers<ICoreWebView2PermissionRequestedEventHandler> m_permission_requested{
        "PermissionRequested"};
    Handlers<ICoreWebView2ProcessFailedEventHandler> m_process_failed{"ProcessFailed"};
    Handlers<ICoreWebView2ContextMenuRequestedEventHandler> m_context_menu_requested{
        "ContextMenuRequested"};
    Handlers<ICoreWebView2DocumentTitleChangedEventHandler> m_title_changed{"DocumentTitleChanged"};
    Handlers<ICoreWebView2DOMContentLoadedEventHandler> m_content_loaded{"DOMContentLoaded"};
};

// --- The controller -------------------------------------------------------------------------

// The runtime takes the text scale from here (Settings, Accessibility, Text size): a percentage
// from 100 to 225; without it, 100.
double text_scale() {
    DWORD percent = 100;
    DWORD size = sizeof percent;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                     RRF_RT_REG_DWORD, nullptr, &percent, &size) != ERROR_SUCCESS ||
        percent < 100 || percent > 225)
        percent = 100;
    return percent / 100.0;
}

// The only alpha values a web view's background may have: opaque or fully transparent.
bool supported_alpha(const COREWEBVIEW2_COLOR& colour) {
    return colour.A == 0 || colour.A == 255;
}

Json colour_json(const COREWEBVIEW2_COLOR& colour) {
    return {colour.A, colour.R, colour.G, colour.B};
}

class Controller final : public Object<StubICoreWebView2Controller3> {
public:
    // `child` is the window the runtime made in the parent for the web view, closed with it.
    Controller(HWND parent, Ref<WebView> view, HWND child, COREWEBVIEW2_COLOR background)
        : m_parent(parent), m_view(std::move(view)), m_child(child), m_background(background) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_visible, visible);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_visible = visible;
        record({{"event", "controller"}, {"call", "put_IsVisible"}, {"value", visible != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_bounds, bounds);
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_bounds = bounds;
        record({{"event", "controller"},
                {"call", "put_Bounds"},
                {"value", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record(
            {{"event", "controller"}, {"call", "MoveFocus"}, {"value", static_cast<int>(reason)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "controller"}, {"call", "NotifyParentWindowPositionChanged"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "controller"}, {"call", "Close"}});
        if (m_view) {
            m_view->close();
            m_view.reset();
        }
        if (m_child != nullptr && IsWindow(m_child))
            DestroyWindow(m_child);
        m_child = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (view == nullptr)
            return E_POINTER;
        *view = m_view.get();
        if (*view == nullptr)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); // closed
        (*view)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_parent, parent);
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_background, colour);
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
        ZR_FAKE_UI_THREAD_ONLY();
        const bool accepted = supported_alpha(colour);
        record({{"event", "controller"},
                {"call", "put_DefaultBackgroundColor"},
                {"value", colour_json(colour)},
                {"accepted", accepted}});
        if (!accepted)
            return E_INVALIDARG;
        m_background = colour;
        return S_OK;
    }

    // The rasterization scale: the monitor's scale times the user's text scale, followed by the
    // runtime while ShouldDetectMonitorScaleChanges is on, and the host's own once it is off.
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_scale, scale);
    }
    HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "controller"}, {"call", "put_RasterizationScale"}, {"value", scale}});
        if (!(scale > 0.0))
            return E_INVALIDARG;
        // Set by the host: no RasterizationScaleChanged, which reports the runtime's own changes.
        m_scale = scale;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_detect_scale, value);
    }
    HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "controller"},
                {"call", "put_ShouldDetectMonitorScaleChanges"},
                {"value", value != FALSE}});
        const bool turned_on = value != FALSE && m_detect_scale == FALSE;
        m_detect_scale = value != FALSE ? TRUE : FALSE;
        // Turned off, the scale stays what it is; turned on, it follows the monitor again.
        if (turned_on)
            post_job([self = Ref<Controller>::share(this)] { self->detect_scale(); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                  EventRegistrationToken* token) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_scale_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    remove_RasterizationScaleChanged(EventRegistrationToken token) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_scale_changed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_bounds_mode, mode);
    }
    HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "controller"},
                {"call", "put_BoundsMode"},
                {"value", static_cast<int>(mode)}});
        if (mode != COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS &&
            mode != COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE)
            return E_INVALIDARG;
        m_bounds_mode = mode;
        return S_OK;
    }

    ZR_FAKE_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler,
                  m_accelerator_key)
    ZR_FAKE_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, m_got_focus)
    ZR_FAKE_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, m_lost_focus)
    ZR_FAKE_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler, m_move_focus)
#undef ZR_FAKE_EVENT

    HWND parent() const {
        return m_parent;
    }
    WebView* view() const {
        return m_view.get();
    }

    // What the runtime does on its own while detection is on: the scale of the parent's
    // monitor times the text scale, with RasterizationScaleChanged when that differs from the
    // scale it had. The first value read after creation is 1.0 (WebView2Feedback #5329); the
    // real one follows later, as a job of its own.
    void detect_scale() {
        if (m_detect_scale == FALSE)
            return;
        const UINT dpi = m_monitor_dpi != 0 ? m_monitor_dpi : GetDpiForWindow(m_parent);
        const double scale = dpi / 96.0 * text_scale();
        if (scale == m_scale)
            return;
        m_scale = scale;
        record({{"event", "rasterization_scale_changed"}, {"value", scale}});
        m_scale_changed.raise(static_cast<ICoreWebView2Controller*>(this),
                              static_cast<IUnknown*>(nullptr));
    }

    // A move to a monitor of `dpi`, as Windows tells a per-monitor-aware window: WM_DPICHANGED
    // with the suggested rectangle that keeps the window's logical size, and from then on that
    // monitor's scale for the runtime's detection. (Wine cannot move a window between monitors
    // of different scales, so GetDpiForWindow keeps answering the old one.)
    void move_to_monitor(UINT dpi) {
        const UINT old_dpi = m_monitor_dpi != 0 ? m_monitor_dpi : GetDpiForWindow(m_parent);
        m_monitor_dpi = dpi;
        RECT outer{};
        GetWindowRect(m_parent, &outer);
        RECT suggested{outer.left, outer.top,
                       outer.left + MulDiv(outer.right - outer.left, static_cast<int>(dpi),
                                           static_cast<int>(old_dpi)),
                       outer.top + MulDiv(outer.bottom - outer.top, static_cast<int>(dpi),
                                          static_cast<int>(old_dpi))};
        SendMessageW(m_parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        detect_scale();
    }

    // What the page sees: its CSS viewport and devicePixelRatio. Bounds are raw pixels unless
    // the host chose the rasterization scale's mode, where they are logical already.
    Json page() const {
        const double width = m_bounds.right - m_bounds.left;
        const double height = m_bounds.bottom - m_bounds.top;
        const double divisor =
            m_bounds_mode == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? m_scale : 1.0;
        return {{"event", "page"},
                {"device_pixel_ratio", m_scale},
                {"viewport", {width / divisor, height / divisor}},
                {"visible", m_visible != FALSE}};
    }

private:
    HWND m_parent;
    Ref<WebView> m_view;
    HWND m_child;
    BOOL m_visible{TRUE};
    RECT m_bounds{};
    COREWEBVIEW2_COLOR m_background;
    double m_scale{1.0};
    BOOL m_detect_scale{TRUE};
    UINT m_monitor_dpi{0}; // 0: the parent's own
    COREWEBVIEW2_BOUNDS_MODE m_bounds_mode{COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS};
    Handlers<ICoreWebView2RasterizationScaleChangedEventHandler> m_scale_changed{
        "RasterizationScaleChanged"};
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> m_accelerator_key{
        "AcceleratorKeyPressed"};
    Handlers<ICoreWebView2FocusChangedEventHandler> m_got_focus{"GotFocus"};
    Handlers<ICoreWebView2FocusChangedEventHandler> m_lost_focus{"LostFocus"};
    Handlers<ICoreWebView2MoveFocusRequestedEventHandler> m_move_focus{"MoveFocusRequested"};
};

class ControllerOptions final : public Object<StubICoreWebView2ControllerOptions3> {
public:
    HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_profile, value);
    }
    HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_profile = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_private, value);
    }
    HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_private = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ScriptLocale(LPWSTR* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(m_locale, value);
    }
    HRESULT STDMETHODCALLTYPE put_ScriptLocale(LPCWSTR value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        m_locale = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_value(m_background, value);
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (!supported_alpha(value)) {
            record({{"event", "controller_options"},
                    {"call", "put_DefaultBackgroundColor"},
                    {"value", colour_json(value)},
                    {"accepted", false}});
            return E_INVALIDARG;
        }
        m_background = value;
        m_background_set = true;
        return S_OK;
    }
    // A runtime older than 1.0.3296.44 has no ICoreWebView2ControllerOptions3 (the early
    // background colour): ZR_FAKE_WEBVIEW2_WITHOUT names it to play one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_ICoreWebView2ControllerOptions3) &&
            runtime_lacks(L"ICoreWebView2ControllerOptions3")) {
            if (out != nullptr)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        return Object::QueryInterface(iid, out);
    }
    std::optional<COREWEBVIEW2_COLOR> background() const {
        if (!m_background_set)
            return std::nullopt;
        return m_background;
    }

    Json describe() const {
        Json line{{"profile", text_of(m_profile)},
                  {"private", m_private != FALSE},
                  {"script_locale", text_of(m_locale)}};
        line["background"] =
            m_background_set ? Json{m_background.A, m_background.R, m_background.G, m_background.B}
                             : Json(nullptr);
        return line;
    }

private:
    std::wstring m_profile;
    BOOL m_private{FALSE};
    std::wstring m_locale;
    COREWEBVIEW2_COLOR m_background{255, 255, 255, 255};
    bool m_background_set{false};
};

// --- The environment ------------------------------------------------------------------------

std::wstring environment_variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// Whether ZR_FAKE_WEBVIEW2_WITHOUT (interface names joined by commas) takes `interface_name`
// away, to play an older runtime.
bool runtime_lacks(const wchar_t* interface_name) {
    const std::wstring without = L"," + environment_variable(L"ZR_FAKE_WEBVIEW2_WITHOUT") + L",";
    return without.find(L"," + std::wstring(interface_name) + L",") != std::wstring::npos;
}

// WEBVIEW2_DEFAULT_BACKGROUND_COLOR as the runtime reads it: hexadecimal AARRGGBB, optionally
// after 0x; fewer than eight digits are read with zeros in front (so six give a transparent
// colour). Anything else sets nothing.
std::optional<COREWEBVIEW2_COLOR> background_variable(const std::wstring& text) {
    std::wstring digits = text;
    if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
        return std::nullopt;
    const auto value = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    return COREWEBVIEW2_COLOR{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                              static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
}

class Environment;
void start_controller(Environment* environment, HWND parent, const Json& plan,
                      COREWEBVIEW2_COLOR background,
                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);

// The test's plan for the Nth controller made on an environment whose plan is `plan`: its
// "controllers" member names one result for every controller (an environment that no longer
// works, as after a runtime update) or a list, one entry a controller, each a result or an
// object {"completes": result, "after_ms": N, "hold": true}. Past the list, creation works.
Json controller_plan(const Json& plan, std::size_t attempt) {
    const Json controllers = plan.value("controllers", Json());
    Json entry;
    if (controllers.is_array())
        entry = attempt < controllers.size() ? controllers[attempt] : Json();
    else
        entry = controllers;
    if (entry.is_null())
        return Json::object();
    if (!entry.is_object())
        return {{"completes", entry}};
    return entry;
}

class Environment final : public Object<StubICoreWebView2Environment10> {
public:
    Environment(int number, Json plan) : m_number(number), m_plan(std::move(plan)) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        ZR_FAKE_UI_THREAD_ONLY();
        record({{"event", "create_controller"}, {"with_options", false}});
        return create(parent, nullptr, handler);
    }
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (options == nullptr)
            return E_POINTER;
        return make<ControllerOptions>().give(options);
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND parent, ICoreWebView2ControllerOptions* options,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        ZR_FAKE_UI_THREAD_ONLY();
        auto* own = dynamic_cast<ControllerOptions*>(options);
        Json line{{"event", "create_controller"}, {"with_options", true}};
        line["options"] = own != nullptr ? own->describe() : Json("not made by this environment");
        record(line);
        return create(parent, own, handler);
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        ZR_FAKE_UI_THREAD_ONLY();
        if (response == nullptr)
            return E_POINTER;
        return make<Response>(content, status, reason != nullptr ? reason : L"",
                              headers != nullptr ? headers : L"")
            .give(response);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return give_text(wide(ZR_FAKE_WEBVIEW2_VERSION), version);
    }
    HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                   EventRegistrationToken* token) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_new_version.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
        ZR_FAKE_UI_THREAD_ONLY();
        return m_new_version.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return m_browser_exited.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
        return m_browser_exited.remove(token);
    }

    // Raised after ProcessFailed, once the browser process's resources are released.
    void browser_exited() {
        auto args = make<BrowserExitedArgs>();
        record({{"event", "browser_process_exited"}, {"environment", m_number}});
        m_browser_exited.raise(static_cast<ICoreWebView2Environment*>(this), args.get());
    }

private:
    HRESULT create(HWND parent, ControllerOptions* options,
                   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        if (handler == nullptr)
            return E_POINTER;
        if (!IsWindow(parent))
            return E_INVALIDARG;
        const std::wstring variable = environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
        record({{"event", "background_variable"}, {"value", text_of(variable)}});
        // The variable, when set, overrides the options' colour and becomes the controller's
        // first one; without either the controller starts white.
        COREWEBVIEW2_COLOR background{255, 255, 255, 255};
        if (auto from_variable = background_variable(variable))
            background = *from_variable;
        else if (auto from_options = options != nullptr ? options->background() : std::nullopt)
            background = *from_options;
        record({{"event", "initial_background"}, {"value", colour_json(background)}});
        const std::size_t attempt = m_controllers++;
        record({{"event", "controller_attempt"}, {"environment", m_number}, {"attempt", attempt}});
        start_controller(this, parent, controller_plan(m_plan, attempt), background, handler);
        return S_OK;
    }

    int m_number;
    Json m_plan;
    std::size_t m_controllers{0};
    Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> m_new_version{
        "NewBrowserVersionAvailable"};
    Handlers<ICoreWebView2BrowserProcessExitedEventHandler> m_browser_exited{
        "BrowserProcessExited"};
};

// --- The world: one page, its script, the record ---------------------------------------------

struct PendingController;

struct World {
    std::ofstream record;
    std::vector<Json> script;
    std::size_t next_action{0};
    bool waiting_for_posts{false}; // or for responses: a post or a response wakes the script
    std::deque<std::function<void()>> jobs;
    HWND jobs_window{nullptr};
    DWORD ui_thread{0};                       // the thread that created the environment
    std::vector<std::wstring> custom_schemes; // registered with the environment, in lower case
    Ref<Controller> controller;
    // Creation: the test's plan (ZR_FAKE_WEBVIEW2_CREATION), the environments made so far,
    // the one that made the controller, and the controller creations not yet completed, by
    // the child window each made in its parent.
    Json creation = Json::object();
    int environments{0};
    Ref<Environment> environment;
    std::map<HWND, std::shared_ptr<PendingController>> pending;
    bool waiting_for_page{false};
    bool browser_gone{false};
    // Jobs run by a timer of their own, by timer id.
    std::map<UINT_PTR, std::function<void()>> timed_jobs;
    UINT_PTR next_timer{100};
};

// Never destroyed: at process end the host's objects it would release may already be gone.
World& world() {
    static World* const instance = new World;
    return *instance;
}

bool is_custom_scheme(const std::wstring& uri) {
    const auto colon = uri.find(L':');
    if (colon == std::wstring::npos)
        return false;
    std::wstring scheme;
    for (wchar_t c : uri.substr(0, colon))
        scheme += ascii_lower(c);
    const auto& schemes = world().custom_schemes;
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

bool on_ui_thread() {
    return GetCurrentThreadId() == world().ui_thread;
}

void record(Json line) {
    auto& out = world().record;
    if (!out.is_open())
        return;
    // WebView2 objects belong to the thread that made the environment; a call from any other
    // is a fault of the host that the real runtime would answer with RPC_E_WRONG_THREAD.
    if (GetCurrentThreadId() != world().ui_thread)
        line["wrong_thread"] = true;
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out.flush();
}

LRESULT CALLBACK jobs_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == k_run_job) {
        auto& jobs = world().jobs;
        if (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        return 0;
    }
    if (message == WM_TIMER && wparam == k_poll_timer) {
        KillTimer(window, k_poll_timer);
        WebView::run_script();
        return 0;
    }
    if (message == WM_TIMER) {
        KillTimer(window, wparam);
        auto& timed = world().timed_jobs;
        if (auto found = timed.find(wparam); found != timed.end()) {
            auto job = std::move(found->second);
            timed.erase(found);
            job();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Runs `job` later on this thread, after what is already queued: the runtime's callbacks come
// through the message loop the same way.
void post_job(std::function<void()> job) {
    auto& w = world();
    w.jobs.push_back(std::move(job));
    PostMessageW(w.jobs_window, k_run_job, 0, 0);
}

// Runs `job` `milliseconds` from now, through a timer: many messages of the host's may run
// first, as they do while the real runtime starts its processes.
void post_job_after(std::function<void()> job, UINT milliseconds) {
    auto& w = world();
    const UINT_PTR id = w.next_timer++;
    w.timed_jobs.emplace(id, std::move(job));
    SetTimer(w.jobs_window, id, milliseconds, nullptr);
}

// A creation's completion as its plan says: after a timer of "after_ms", else one message
// later.
void complete_later(const Json& plan, std::function<void()> job) {
    const auto after = plan.value("after_ms", 0u);
    if (after > 0)
        post_job_after(std::move(job), after);
    else
        post_job(std::move(job));
}

// A result the test names in a plan: one of the codes the runtime's documentation gives for
// creation, or a number.
HRESULT hresult_named(const Json& name) {
    if (name.is_number())
        return static_cast<HRESULT>(name.get<std::uint32_t>());
    static const std::map<std::string, HRESULT> codes{
        {"S_OK", S_OK},
        {"E_FAIL", E_FAIL},
        {"E_ACCESSDENIED", E_ACCESSDENIED},
        {"E_UNEXPECTED", E_UNEXPECTED},
        {"E_ABORT", E_ABORT},
        {"ERROR_INVALID_STATE", HRESULT_FROM_WIN32(ERROR_INVALID_STATE)},
        {"ERROR_FILE_EXISTS", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
        {"ERROR_DISK_FULL", HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
        {"ERROR_PRODUCT_UNINSTALLED", HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)},
    };
    const auto found = codes.find(name.is_string() ? name.get<std::string>() : "");
    if (found != codes.end())
        return found->second;
    record({{"event", "bad_plan"}, {"result", name}});
    return E_FAIL;
}

// A controller creation under way. The runtime makes its window in the parent at once; if the
// parent is destroyed first, the creation completes with E_ABORT before DestroyWindow
// returns, as documented.
struct PendingController {
    Ref<Environment> environment;
    HWND parent{nullptr};
    HWND child{nullptr};
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
    HRESULT result{S_OK};
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
    bool done{false};
};

const wchar_t* const k_child_class = L"ZrFakeWebView2Child";

void finish_controller(PendingController& pending, HRESULT result) {
    if (pending.done)
        return;
    pending.done = true;
    record({{"event", "controller_completed"}, {"hresult", hresult_json(result)}});
    Ref<Controller> controller;
    if (SUCCEEDED(result)) {
        controller =
            make<Controller>(pending.parent, make<WebView>(), pending.child, pending.background);
        world().controller = controller;
        world().environment = pending.environment;
    } else if (result != E_ABORT && IsWindow(pending.child)) {
        DestroyWindow(pending.child);
    }
    auto handler = pending.handler;
    handler->Invoke(result, controller.get());
    // The scale the runtime detects arrives after creation.
    if (controller)
        post_job([controller] { controller->detect_scale(); });
}

LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto& pending = world().pending;
    if (message == WM_DESTROY) {
        if (auto found = pending.find(window); found != pending.end() && !found->second->done)
            finish_controller(*found->second, E_ABORT);
    } else if (message == WM_NCDESTROY) {
        pending.erase(window);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void start_controller(Environment* environment, HWND parent, const Json& plan,
                      COREWEBVIEW2_COLOR background,
                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    auto pending = std::make_shared<PendingController>();
    pending->background = background;
    pending->environment = Ref<Environment>::share(environment);
    pending->parent = parent;
    pending->handler =
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    pending->result = hresult_named(plan.value("completes", Json("S_OK")));
    pending->child = CreateWindowExW(0, k_child_class, L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    world().pending[pending->child] = pending;
    // Held: it completes only when the parent goes, which the plan may bring about as a
    // player who closes the window before the page has come.
    if (plan.value("hold", false)) {
        if (plan.value("close_window", false)) {
            post_job([parent] {
                record({{"event", "closing"}});
                PostMessageW(parent, WM_CLOSE, 0, 0);
            });
        }
        return;
    }
    complete_later(plan, [pending] { finish_controller(*pending, pending->result); });
}

bool WebView::browser_gone(const char* call) {
    if (!world().browser_gone)
        return false;
    record({{"event", "call_after_browser_exit"}, {"call", call}});
    return true;
}

void WebView::world_browser_gone() {
    auto& w = world();
    w.browser_gone = true;
    if (w.environment)
        post_job([environment = w.environment] { environment->browser_exited(); });
}

// The test's plan for the Nth environment (from 0), an empty object where it has none. Its
// members: "returns" (the export fails at once with that result), "completes" (the
// completion handler gets that result), "after_ms" (it completes after a timer rather than one
// message later) and "controllers" (see controller_plan).
Json environment_plan(std::size_t attempt) {
    const Json environments = world().creation.value("environments", Json::array());
    if (!environments.is_array() || attempt >= environments.size() ||
        !environments[attempt].is_object())
        return Json::object();
    return environments[attempt];
}

// The runtime makes a missing data folder itself; a file in its place, or a folder it cannot
// make, fails the creation with the codes the documentation gives.
HRESULT make_data_folder(const wchar_t* folder) {
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    std::filesystem::create_directories(folder, error);
    return error ? E_ACCESSDENIED : S_OK;
}

// --- The script -----------------------------------------------------------------------------

Json window_facts(HWND window) {
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    wchar_t class_name[256] = {};
    GetClassNameW(window, class_name, 256);
    auto* big = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
    auto* small = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM));
    const IconPixels icon = icon_pixels(big);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return {
        {"event", "window"},
        {"client", {client.right - client.left, client.bottom - client.top}},
        {"outer", {outer.left, outer.top, outer.right, outer.bottom}},
        {"work_area",
         {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom}},
        {"style", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE))},
        {"ex_style", static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE))},
        {"dpi", GetDpiForWindow(window)},
        {"iconic", IsIconic(window) != FALSE},
        {"zoomed", IsZoomed(window) != FALSE},
        {"visible", IsWindowVisible(window) != FALSE},
        {"show_command", placement.showCmd},
        {"title", text_of(title)},
        {"class", text_of(class_name)},
        {"process", process},
        {"icon", {{"width", icon.width}, {"height", icon.height}, {"bgra_hex", icon.bgra_hex}}},
        {"small_icon", small != nullptr}};
}

// Top-level windows of the host's class, in any process.
Json windows_of_class(const std::wstring& class_name) {
    struct Search {
        std::wstring class_name;
        Json found = Json::array();
    } search{class_name};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            wchar_t name[256] = {};
            GetClassNameW(window, name, 256);
            if (s.class_name == name && IsWindowVisible(window)) {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                s.found.push_back(process);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

COREWEBVIEW2_PROCESS_FAILED_KIND failure_kind(const std::string& name) {
    if (name == "browser")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (name == "render")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (name == "unresponsive")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (name == "frame")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED;
    return COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
}

// The reason the script names, or the one the documentation gives the kind: always Unexpected
// for the browser process and Unresponsive for an unresponsive renderer.
COREWEBVIEW2_PROCESS_FAILED_REASON failure_reason(const std::string& name,
                                                  COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_REASON> reasons{
        {"unexpected", COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED},
        {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE},
        {"terminated", COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED},
        {"crashed", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
        {"launch_failed", COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED},
        {"out_of_memory", COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY},
    };
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
        return COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
        return COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE;
    const auto found = reasons.find(name);
    return found != reasons.end() ? found->second : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT resource_context(const std::string& name) {
    static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts{
        {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
        {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
    };
    auto found = contexts.find(name);
    return found != contexts.end() ? found->second : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// One action; answers false when it must wait and be tried again.
bool run_action(const Json& action, Controller& controller) {
    const std::string what = action.value("do", "");
    WebView* view = controller.view();
    const std::wstring uri = wide(action.value("uri", ""));
    if (what == "wait_posted") {
        const int count = action.value("count", 0);
        if (view != nullptr && view->posted() < count) {
            world().waiting_for_posts = true;
            return false;
        }
        return true;
    }
    if (what == "wait_responses") {
        // Until the web view has answered `count` requests (documents and resources alike).
        const int count = action.value("count", 0);
        if (view != nullptr && view->responses() < count) {
            world().waiting_for_posts = true;
            return false;
        }
        return true;
    }
    if (what == "wait_windows") {
        wchar_t class_name[256] = {};
        GetClassNameW(controller.parent(), class_name, 256);
        Json found = windows_of_class(class_name);
        if (found.size() < action.value("count", 0u)) {
            SetTimer(world().jobs_window, k_poll_timer, 20, nullptr);
            return false;
        }
        record({{"event", "windows"}, {"processes", found}});
        return true;
    }
    if (what == "touch") {
        // A sign to another instance's script (see wait_file).
        std::ofstream(std::filesystem::path(uri)).put('\n');
        return true;
    }
    if (what == "wait_file") {
        if (GetFileAttributesW(uri.c_str()) == INVALID_FILE_ATTRIBUTES) {
            SetTimer(world().jobs_window, k_poll_timer, 20, nullptr);
            return false;
        }
        return true;
    }
    if (what == "window") {
        record(window_facts(controller.parent()));
        return true;
    }
    if (what == "page") {
        record(controller.page());
        return true;
    }
    if (what == "text_scale") {
        // The player changes Settings, Accessibility, Text size while the installer runs.
        const DWORD percent = action.value("percent", 100u);
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility",
                        L"TextScaleFactor", REG_DWORD, &percent, sizeof percent);
        controller.detect_scale();
        return true;
    }
    if (what == "move_to_monitor") {
        controller.move_to_monitor(action.value("dpi", 96u));
        return true;
    }
    if (what == "restore") {
        // As a click on the taskbar button restores a minimised window.
        ShowWindow(controller.parent(), SW_RESTORE);
        return true;
    }
    if (what == "mark") {
        record({{"event", "mark"},
                {"name", action.value("name", "")},
                {"posted", view != nullptr ? view->posted() : -1}});
        return true;
    }
    if (what == "close") {
        record({{"event", "closing"}});
        PostMessageW(controller.parent(), WM_CLOSE, 0, 0);
        return true;
    }
    if (view == nullptr) {
        record({{"event", "no_view"}, {"action", action}});
        return true;
    }
    // Waits for the page: until COUNT documents have been made, a navigation is held, COUNT
    // event batches or the answer to call ID have reached the page, or COUNT posts have been
    // lost to a navigation.
    if (what == "wait_document" || what == "wait_held" || what == "wait_delivered" ||
        what == "wait_discarded") {
        bool ready = false;
        if (what == "wait_document")
            ready = view->documents() >= action.value("count", 0);
        else if (what == "wait_held")
            ready = view->navigation_held();
        else if (what == "wait_discarded")
            ready = view->discarded_in_navigation() >= action.value("count", 0);
        else if (action.contains("id"))
            ready = view->answer_delivered(action["id"]);
        else
            ready = view->delivered_batches() >= action.value("count", 0);
        if (!ready) {
            world().waiting_for_page = true;
            return false;
        }
        return true;
    }
    if (what == "request") {
        view->request(uri, resource_context(action.value("context", "other")));
    } else if (what == "message") {
        view->message(action.contains("source") ? wide(action["source"].get<std::string>())
                                                : std::wstring(k_page_uri),
                      action.contains("text") ? Json(action["text"])
                                              : action.value("json", Json()));
    } else if (what == "call") {
        // A page call as the bridge script posts it: a JSON text sent as a string.
        Json call{{"id", action.value("id", 0)}, {"name", action.value("name", "")}};
        call["args"] = action.value("args", Json::object());
        view->message(k_page_uri, Json(call.dump()));
    } else if (what == "navigate") {
        view->navigate(uri, action.value("frame", false));
    } else if (what == "new_window") {
        view->new_window(uri);
    } else if (what == "permission") {
        view->permission(uri.empty() ? std::wstring(k_page_uri) : uri,
                         static_cast<COREWEBVIEW2_PERMISSION_KIND>(action.value("kind", 2)));
    } else if (what == "context_menu") {
        std::vector<std::wstring> names;
        for (const auto& name : action.value("items", Json::array()))
            names.push_back(wide(name.get<std::string>()));
        view->context_menu(names);
    } else if (what == "process_failed") {
        // "relaunch_fails": the render process then fails to launch that many times (-1:
        // every time the host reloads).
        const auto kind = failure_kind(action.value("kind", ""));
        // "relaunch_ms": the render process started for the reload takes that long.
        if (action.contains("relaunch_fails"))
            view->fail_launches(action.value("relaunch_fails", 0));
        if (action.contains("relaunch_ms"))
            view->launch_takes(action.value("relaunch_ms", 0u));
        view->process_failed(
            kind, failure_reason(action.value("reason", ""), kind),
            action.value("exit_code",
                         kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                             ? static_cast<int>(STILL_ACTIVE)
                             : 1));
    } else if (what == "bridge") {
        view->play_bridge(action.value("ready", Json()));
    } else if (what == "hold_navigation") {
        // The next navigation stops after its start until continue_navigation.
        view->hold_next_navigation();
    } else if (what == "continue_navigation") {
        if (!view->continue_navigation())
            record({{"event", "nothing_held"}});
    } else {
        record({{"event", "unknown_action"}, {"action", action}});
    }
    return true;
}

void WebView::run_script() {
    auto& w = world();
    w.waiting_for_posts = false;
    if (!w.controller || w.next_action >= w.script.size())
        return;
    if (!run_action(w.script[w.next_action], *w.controller.get()))
        return;
    ++w.next_action;
    if (w.next_action == w.script.size())
        record({{"event", "script_end"}});
    // Each action in a job of its own, so that what the host posted in between runs first.
    post_job(run_script);
}

void WebView::notify_script() {
    if (world().waiting_for_posts) {
        world().waiting_for_posts = false;
        post_job(run_script);
    }
}

void WebView::notify_page_change() {
    if (world().waiting_for_page) {
        world().waiting_for_page = false;
        post_job(run_script);
    }
}

void open_world() {
    auto& w = world();
    if (w.jobs_window != nullptr)
        return;
    w.ui_thread = GetCurrentThreadId();
    const std::wstring record_path = environment_variable(L"ZR_FAKE_WEBVIEW2_RECORD");
    if (!record_path.empty())
        w.record.open(std::filesystem::path(record_path), std::ios::binary | std::ios::app);
    const std::wstring script_path = environment_variable(L"ZR_FAKE_WEBVIEW2_SCRIPT");
    if (!script_path.empty()) {
        std::ifstream in(std::filesystem::path(script_path), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line.front() == '#')
                continue;
            Json action = Json::parse(line, nullptr, false);
            if (action.is_discarded())
                record({{"event", "bad_script_line"}, {"line", line}});
            else
                w.script.push_back(std::move(action));
        }
    }
    WNDCLASSEXW jobs_class{};
    jobs_class.cbSize = sizeof jobs_class;
    jobs_class.lpfnWndProc = jobs_procedure;
    jobs_class.hInstance = GetModuleHandleW(nullptr);
    jobs_class.lpszClassName = L"ZrFakeWebView2Jobs";
    RegisterClassExW(&jobs_class);
    w.jobs_window = CreateWindowExW(0, jobs_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, jobs_class.hInstance, nullptr);
    WNDCLASSEXW child_class{};
    child_class.cbSize = sizeof child_class;
    child_class.lpfnWndProc = child_procedure;
    child_class.hInstance = GetModuleHandleW(nullptr);
    child_class.lpszClassName = k_child_class;
    RegisterClassExW(&child_class);
    const std::wstring creation_path = environment_variable(L"ZR_FAKE_WEBVIEW2_CREATION");
    if (!creation_path.empty()) {
        std::ifstream in(std::filesystem::path(creation_path), std::ios::binary);
        Json plan = Json::parse(in, nullptr, false);
        if (plan.is_object())
            w.creation = std::move(plan);
        else
            record({{"event", "bad_plan"}, {"file", text_of(creation_path)}});
    }
}

// The host's environment options, as the record shows them.
Json options_json(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr)
        return nullptr;
    Json answer = Json::object();
    TaskText text;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(text.put())))
        answer["target_version"] = text_of(text.text());
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(text.put())))
        answer["arguments"] = text_of(text.text());
    if (SUCCEEDED(options->get_Language(text.put())))
        answer["language"] = text_of(text.text());
    Ref<ICoreWebView2EnvironmentOptions4> schemes_options;
    if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                       reinterpret_cast<void**>(schemes_options.put())))) {
        answer["schemes"] = "no ICoreWebView2EnvironmentOptions4";
        return answer;
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
    const HRESULT result = schemes_options->GetCustomSchemeRegistrations(&count, &registrations);
    if (FAILED(result)) {
        answer["schemes"] = hresult_json(result);
        return answer;
    }
    Json schemes = Json::array();
    for (UINT32 i = 0; i < count; ++i) {
        auto registration = Ref<ICoreWebView2CustomSchemeRegistration>::adopt(registrations[i]);
        Json scheme = Json::object();
        if (SUCCEEDED(registration->get_SchemeName(text.put()))) {
            scheme["name"] = text_of(text.text());
            std::wstring lower;
            for (wchar_t c : text.text())
                lower += ascii_lower(c);
            world().custom_schemes.push_back(lower);
        }
        BOOL flag = FALSE;
        if (SUCCEEDED(registration->get_HasAuthorityComponent(&flag)))
            scheme["has_authority"] = flag != FALSE;
        if (SUCCEEDED(registration->get_TreatAsSecure(&flag)))
            scheme["treat_as_secure"] = flag != FALSE;
        UINT32 origin_count = 0;
        LPWSTR* origins = nullptr;
        Json allowed = Json::array();
        if (SUCCEEDED(registration->GetAllowedOrigins(&origin_count, &origins))) {
            for (UINT32 j = 0; j < origin_count; ++j) {
                allowed.push_back(text_of(origins[j] != nullptr ? origins[j] : L""));
                CoTaskMemFree(origins[j]);
            }
            CoTaskMemFree(origins);
        }
        scheme["allowed_origins"] = allowed;
        schemes.push_back(scheme);
    }
    CoTaskMemFree(registrations);
    answer["schemes"] = schemes;
    return answer;
}

// The calling thread's COM apartment: the host must call from a single-threaded one.
const char* apartment_name() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return "none";
    if (type == APTTYPE_MAINSTA)
        return "main_sta";
    return type == APTTYPE_STA ? "sta" : "other";
}

} // namespace
} // namespace zr::fake

// The entry point the host's loader calls, as a fixed-version runtime's DLL exports it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL /*check_runtime_only*/, int runtime_type, PCWSTR user_data_folder,
        ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace zr::fake;
    open_world();
    record({{"event", "environment"},
            {"runtime_type", runtime_type},
            {"data_folder",
             user_data_folder != nullptr ? Json(text_of(user_data_folder)) : Json(nullptr)},
            {"options", options_json(options)},
            {"apartment", apartment_name()}});
    if (handler == nullptr)
        return E_POINTER;
    const int number = world().environments++;
    const Json plan = environment_plan(static_cast<std::size_t>(number));
    if (plan.contains("returns")) {
        const HRESULT result = hresult_named(plan["returns"]);
        record({{"event", "environment_returned"}, {"hresult", hresult_json(result)}});
        return result;
    }
    if (user_data_folder != nullptr) {
        if (const HRESULT made = make_data_folder(user_data_folder); FAILED(made)) {
            record({{"event", "environment_returned"}, {"hresult", hresult_json(made)}});
            return made;
        }
    }
    const HRESULT result = hresult_named(plan.value("completes", Json("S_OK")));
    auto environment = make<Environment>(number, plan);
    complete_later(
        plan, [environment, result,
               handler = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(
                   handler)] {
            record({{"event", "environment_completed"}, {"hresult", hresult_json(result)}});
            handler->Invoke(result, SUCCEEDED(result) ? environment.get() : nullptr);
        });
    return S_OK;
}

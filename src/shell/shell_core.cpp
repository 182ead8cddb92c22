#include "shell/shell_core.h"

#include "assets/content_policy.h"
#include "assets/permissions.h"
#include "bridge/dispatch.h"
#include "bridge/envelope.h"
#include "shell/page_bridge.h"
#include "shell/path_operations.h"
#include "shell/texts.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <variant>

namespace zr::shell {
namespace {

using bridge::Answer;
using bridge::Json;

Json size_json(Size size) {
    return Json{{"width", size.width}, {"height", size.height}};
}
Json position_json(Position position) {
    return Json{{"x", position.x}, {"y", position.y}};
}
Json monitor_json(const std::optional<Monitor>& monitor) {
    if (!monitor)
        return nullptr;
    return Json{{"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
                {"size", size_json(monitor->size)},
                {"position", position_json(monitor->position)},
                {"scale_factor", monitor->scale_factor}};
}

// A member of a shell operation's JSON arguments.
Result<Json> member(const bridge::Arguments& arguments, std::string_view operation,
                    const char* key) {
    // The envelope's reader refused arguments nested beyond its bound: the call is refused
    // rather than taken (or passed on to the page) without them.
    if (std::holds_alternative<bridge::NestedTooDeep>(arguments))
        return fail(arguments_too_deep(operation, bridge::k_max_input_depth));
    const auto* json = std::get_if<Json>(&arguments);
    if (json == nullptr || !json->is_object() || !json->contains(key))
        return fail(missing_argument(operation, key));
    return json->at(key);
}

Result<std::string> text_member(const bridge::Arguments& arguments, std::string_view operation,
                                const char* key) {
    auto value = TRY(member(arguments, operation, key));
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return fail(not_a_non_empty_text(operation, key));
    return value.get<std::string>();
}

// The window's queries that take no arguments, by name: each reads the toolkit once.
using WindowQuery = Json (*)(Toolkit&, const ApplicationContext&);
const std::map<std::string_view, WindowQuery>& window_queries() {
    static const std::map<std::string_view, WindowQuery> queries = {
        {"title", [](Toolkit& t, const ApplicationContext&) { return Json(t.title()); }},
        {"theme",
         [](Toolkit& t, const ApplicationContext&) {
             return Json(t.prefers_dark_theme() ? "dark" : "light");
         }},
        {"inner_position",
         [](Toolkit& t, const ApplicationContext&) { return position_json(t.inner_position()); }},
        {"outer_position",
         [](Toolkit& t, const ApplicationContext&) { return position_json(t.outer_position()); }},
        {"inner_size",
         [](Toolkit& t, const ApplicationContext&) { return size_json(t.inner_size()); }},
        {"outer_size",
         [](Toolkit& t, const ApplicationContext&) { return size_json(t.outer_size()); }},
        {"scale_factor",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.scale_factor()); }},
        {"is_fullscreen",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().fullscreen); }},
        {"is_minimized",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().minimized); }},
        {"is_maximized",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().maximized); }},
        {"is_focused",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().focused); }},
        {"is_decorated",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().decorated); }},
        {"is_resizable",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().resizable); }},
        {"is_maximizable",
         [](Toolkit&, const ApplicationContext& c) { return Json(c.window.maximizable); }},
        {"is_minimizable", [](Toolkit&, const ApplicationContext&) { return Json(true); }},
        {"is_closable",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().closable); }},
        {"is_visible",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().visible); }},
        {"is_enabled",
         [](Toolkit& t, const ApplicationContext&) { return Json(t.window_state().enabled); }},
        {"is_always_on_top",
         [](Toolkit& t, const ApplicationContext&) {
             return Json(t.window_state().always_on_top);
         }},
        {"current_monitor",
         [](Toolkit& t, const ApplicationContext&) { return monitor_json(t.current_monitor()); }},
        {"primary_monitor",
         [](Toolkit& t, const ApplicationContext&) { return monitor_json(t.primary_monitor()); }},
        {"available_monitors",
         [](Toolkit& t, const ApplicationContext&) {
             Json monitors = Json::array();
             for (const auto& monitor : t.monitors())
                 monitors.push_back(monitor_json(monitor));
             return monitors;
         }},
        {"cursor_position",
         [](Toolkit& t, const ApplicationContext&) { return position_json(t.cursor_position()); }},
        {"get_all_windows",
         [](Toolkit&, const ApplicationContext& c) { return Json::array({c.window.label}); }},
    };
    return queries;
}

} // namespace

bool is_page_uri(std::string_view uri) {
    return uri.size() > k_origin.size() && uri.substr(0, k_origin.size()) == k_origin &&
           uri[k_origin.size()] == '/';
}

void ShellCore::set_context(const ApplicationContext& context) {
    m_context = &context;
    m_script_hash = assets::sha256_source(bridge_script());
}

std::vector<std::pair<std::string, std::string>> response_headers(const PageResponse& response) {
    // The content type is named again among them: without it, a stylesheet is refused under
    // nosniff. Every load needs fresh nonces, so nothing may be answered from a cache.
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", response.content_type},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    };
    if (!response.policy.empty())
        headers.emplace_back("Content-Security-Policy", response.policy);
    return headers;
}

PageResponse ShellCore::answer_page_request(std::string_view uri, std::string_view path) const {
    PageResponse response;
    auto served = is_page_uri(uri) ? assets::serve(m_context->assets, path)
                                   : Result<assets::Served>(fail(no_page_file(uri)));
    if (served && served->content_type == "text/html") {
        std::vector<std::string_view> script_hashes{m_script_hash};
        script_hashes.insert(script_hashes.end(), served->asset->script_hashes.begin(),
                             served->asset->script_hashes.end());
        auto document = assets::complete_document(
            std::string_view(reinterpret_cast<const char*>(served->bytes.data()),
                             served->bytes.size()),
            script_hashes, served->asset->style_hashes);
        if (document) {
            response.content_type = served->content_type;
            response.body = std::move(document->html);
            response.policy = std::move(document->policy);
            return response;
        }
        served = fail(document.error());
    } else if (served) {
        response.content_type = served->content_type;
        response.body.assign(served->bytes.begin(), served->bytes.end());
        return response;
    }
    response.status = 404;
    response.content_type = "text/plain";
    response.body = served.error();
    return response;
}

// --- Calls from the page ------------------------------------------------------------------

ShellCore::Reply ShellCore::responder(std::function<void(std::string)> send) {
    auto state = std::make_shared<Reply::State>();
    state->core = this;
    state->send = std::move(send);
    return Reply(std::move(state));
}

void ShellCore::Reply::operator()(const Answer& answer) const {
    if (m_state->answered.exchange(true))
        return;
    m_state->core->enqueue(
        {{}, bridge::encode_reply(m_state->id, answer), std::move(m_state->send)});
}

Received ShellCore::receive(std::string_view message, Reply reply) {
    auto incoming = bridge::decode_incoming(message, bridge::Dialect::Page);
    // Before the reply can go anywhere: a task may answer from another thread.
    reply.m_state->id = std::move(incoming.id);
    if (!incoming.content) {
        reply(Answer::failure(incoming.content.error()));
        return Received::Call;
    }
    if (std::holds_alternative<bridge::BatchDelivered>(*incoming.content)) {
        // Batches run in the order handed over. An acknowledgement with none in flight comes
        // from a document whose batches were already released.
        if (!m_batches_in_flight.empty())
            release_batch(m_batches_in_flight.front());
        return Received::BatchDelivered;
    }
    if (std::holds_alternative<bridge::PageReady>(*incoming.content)) {
        page_ready();
        return Received::PageReady;
    }
    auto& call = std::get<bridge::CallEnvelope>(*incoming.content);
    dispatch({std::move(call.name), std::move(call.arguments), std::move(reply)});
    return Received::Call;
}

// --- The hop onto the UI thread -----------------------------------------------------------

void ShellCore::post_to_ui_thread(std::function<void()> job, std::chrono::milliseconds delay) {
    delay = std::max(delay, std::chrono::milliseconds{0});
    {
        std::lock_guard lock(m_posted_mutex);
        m_posted.emplace(Due{m_clock() + delay, m_posted_count++}, std::move(job));
    }
    // One wake per job, each running the job due first: every job runs once, none before its
    // time, and jobs of equal delay in the order posted.
    m_toolkit.wake(delay);
}

void ShellCore::run_due_job() {
    std::function<void()> job;
    {
        std::lock_guard lock(m_posted_mutex);
        if (m_posted.empty())
            return;
        auto first = m_posted.begin();
        job = std::move(first->second);
        m_posted.erase(first);
    }
    job();
}

void ShellCore::dispatch(bridge::Call call) {
    if (assets::is_shell_operation(call.name)) {
        auto allowed = assets::check_permission(m_context->window.label, call.name);
        if (!allowed) {
            call.respond(Answer::failure(allowed.error()));
            return;
        }
        call.respond(run_operation(call.name, call.arguments));
        // Closed once the answer is on its way: the page's close control gets its answer
        // queued like any other, and the process ends with the window.
        if (call.name == "window.close")
            m_toolkit.close();
        return;
    }
    if (m_handler && m_handler(call))
        return;
    call.respond(Answer::failure(bridge::not_found_text(call.name)));
}

Answer ShellCore::run_operation(std::string_view name, const bridge::Arguments& arguments) {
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
    if (area == "path") {
        return path_operation(operation, arguments, system_known_folder,
                              m_context->identity.identifier);
    }
    // Granted, but this window has no menus, tray icons or images: say so rather than pretend.
    return Answer::failure(not_supported(name));
}

Answer ShellCore::window_operation(std::string_view operation, const bridge::Arguments& arguments) {
    if (auto query = window_queries().find(operation); query != window_queries().end())
        return Answer::success(query->second(m_toolkit, *m_context));
    if (operation == "minimize") {
        m_toolkit.minimize();
        return Answer::success(nullptr);
    }
    if (operation == "close")
        return Answer::success(nullptr); // closed by dispatch() once the answer is queued
    if (operation == "start_dragging") {
        m_toolkit.start_dragging();
        return Answer::success(nullptr);
    }
    if (operation == "toggle_maximize") {
        // The drag region's double press: only a window that may be maximised changes.
        if (m_context->window.maximizable && m_toolkit.window_state().resizable)
            m_toolkit.toggle_maximized();
        return Answer::success(nullptr);
    }
    if (operation == "monitor_from_point") {
        auto x = member(arguments, "window.monitor_from_point", "x");
        auto y = member(arguments, "window.monitor_from_point", "y");
        if (!x || !y || !x->is_number() || !y->is_number())
            return Answer::failure(k_point_not_numbers);
        return Answer::success(monitor_json(m_toolkit.monitor_at(
            {static_cast<int>(x->get<double>()), static_cast<int>(y->get<double>())})));
    }
    // activity_name and scene_identifier name things of mobile systems.
    return Answer::failure(not_available("window", operation));
}

Answer ShellCore::event_operation(std::string_view operation, const bridge::Arguments& arguments) {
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
    return Answer::failure(not_supported(name));
}

Answer ShellCore::app_operation(std::string_view operation) {
    const auto& identity = m_context->identity;
    if (operation == "name")
        return Answer::success(identity.product_name);
    if (operation == "version")
        return Answer::success(identity.version);
    if (operation == "identifier")
        return Answer::success(identity.identifier);
    if (operation == "bundle_type")
        return Answer::success(nullptr); // a single executable, not a system package
    if (operation == "shell_version")
        return Answer::success(m_toolkit.engine_version());
    if (operation == "supports_multiple_windows")
        return Answer::success(false);
    // Application listeners serve the events of mobile systems (such as a back button).
    return Answer::failure(not_available("app", operation));
}

Answer ShellCore::webview_operation(std::string_view operation) {
    if (operation == "get_all_webviews")
        return Answer::success(Json::array(
            {Json{{"label", m_context->window.label}, {"window", m_context->window.label}}}));
    if (operation == "position")
        return Answer::success(position_json({0, 0}));
    if (operation == "size")
        return Answer::success(size_json(m_toolkit.inner_size()));
    // toggle_devtools: developer tools are built out of this web view.
    return Answer::failure(developer_tools_off(operation));
}

// --- Answers and events to the page -------------------------------------------------------

void ShellCore::emit(std::string_view event, std::string payload_json) {
    enqueue({std::string(event), std::move(payload_json), nullptr});
}

void ShellCore::enqueue(Outgoing outgoing) {
    const bool answer = static_cast<bool>(outgoing.send);
    // The UI thread is the one that drains, so it never waits for room.
    const bool may_wait = !answer && !m_toolkit.on_ui_thread();
    bool first = false;
    {
        std::unique_lock lock(m_outgoing_mutex);
        if (may_wait)
            m_outgoing_room.wait(
                lock, [this] { return m_stopped || m_waiting_events < m_waiting_events_limit; });
        if (m_stopped)
            return;
        m_outgoing.push_back(std::move(outgoing));
        m_waiting_events += answer ? 0 : 1;
        first = m_outgoing.size() == 1;
    }
    // Events wait for the next frame so that a burst goes in one script call; answers go at
    // once. A drain takes everything queued, so an extra one finds nothing and ends.
    if (answer)
        post_to_ui_thread([this] { drain(); }, std::chrono::milliseconds{0});
    else if (first)
        post_to_ui_thread([this] { drain(); }, k_event_interval);
}

void ShellCore::stop_delivery() {
    {
        std::lock_guard lock(m_outgoing_mutex);
        m_stopped = true;
        m_outgoing.clear();
        m_waiting_events = 0;
    }
    m_outgoing_room.notify_all();
}

Recovery ShellCore::page_process_ended() {
    m_page_gone = true;
    const auto now = m_clock();
    while (!m_reloads.empty() && now - m_reloads.front() >= k_reload_period)
        m_reloads.pop_front();
    if (m_reloads.size() >= k_reloads_per_period)
        return Recovery::EndRun;
    m_reloads.push_back(now);
    return Recovery::Reload;
}

void ShellCore::page_ready() {
    // Every batch in flight was handed to an earlier document, which has gone: it ran there,
    // or it is lost, and no acknowledgement of it will come from this one.
    m_page_gone = false;
    m_batches_in_flight.clear();
    drain();
}

void ShellCore::release_batch(std::uint64_t batch) {
    auto found = std::find(m_batches_in_flight.begin(), m_batches_in_flight.end(), batch);
    if (found == m_batches_in_flight.end())
        return;
    m_batches_in_flight.erase(found);
    if (m_batches_in_flight.empty())
        drain();
}

void ShellCore::drain() {
    // The last batch's release drains again, and so does a new document's readiness.
    if (m_page_gone || !m_batches_in_flight.empty())
        return;
    std::vector<Outgoing> queued;
    {
        std::lock_guard lock(m_outgoing_mutex);
        queued.swap(m_outgoing);
        m_waiting_events = 0;
    }
    m_outgoing_room.notify_all();
    std::vector<std::pair<std::string, std::string>> batch;
    auto flush = [&] {
        if (batch.empty())
            return;
        const std::uint64_t number = ++m_batches_handed;
        m_batches_in_flight.push_back(number);
        m_toolkit.deliver_events(bridge::encode_event_batch(batch),
                                 [this, number] { release_batch(number); });
        batch.clear();
    };
    for (auto& outgoing : queued) {
        if (!outgoing.send) {
            batch.emplace_back(std::move(outgoing.event), std::move(outgoing.text));
            continue;
        }
        // Events queued before this answer reach the page before it.
        flush();
        outgoing.send(std::move(outgoing.text));
    }
    flush();
}

} // namespace zr::shell

#pragma once

// Everything a shell does that names no toolkit: answering the local scheme from the asset
// table, routing page calls (permissions, the shell's own window, event, app, web-view and
// path operations, then the command handler), and the one ordered queue of answers and events
// going back to the page. A toolkit adds only the calls it alone can make (the Toolkit
// interface below), so a second shell is one more file beside shell_gtk.cpp.

#include "bridge/call.h"
#include "shell/shell.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr::shell {

// Window geometry in physical pixels, as the page's window queries report it.
struct Position {
    int x{0};
    int y{0};
};
struct Size {
    int width{0};
    int height{0};
};

struct Monitor {
    std::optional<std::string> name;
    Position position;
    Size size;
    double scale_factor{1.0};
};

// What the window manager says about the window right now.
struct WindowState {
    bool fullscreen{false};
    bool minimized{false};
    bool maximized{false};
    bool focused{false};
    bool decorated{false};
    bool resizable{false};
    bool closable{false};
    bool visible{false};
    bool enabled{false};
    bool always_on_top{false};
};

// How one toolkit does what the core asks of it. Everything but wake and on_ui_thread is
// called on the UI thread only.
class Toolkit {
public:
    virtual ~Toolkit() = default;

    // Has the event loop call ShellCore::run_due_job() on the UI thread, `delay` from now at
    // the earliest (never from within this call). The core asks for one wake per posted job.
    // Callable from any thread.
    virtual void wake(std::chrono::milliseconds delay) = 0;
    // Whether the caller runs on the UI thread (callable from any thread).
    virtual bool on_ui_thread() const = 0;

    // Hands one event batch (the events envelope of bridge::encode_event_batch) to the page,
    // then calls `delivered` from the event loop (never from within this call) once the page
    // has run it, or once it could not be handed over. Where the page acknowledges batches
    // itself (ShellCore::receive answers Received::BatchDelivered), the acknowledgement has
    // already released the batch; a batch lost with its document is released when the next
    // document is ready. A `delivered` that comes after that does nothing.
    virtual void deliver_events(std::string batch, std::function<void()> delivered) = 0;

    virtual void minimize() = 0;
    virtual void close() = 0;
    // Starts moving the window with the pointer, from the page's last primary-button press.
    virtual void start_dragging() = 0;
    // Maximises the window, or restores it when it is maximised.
    virtual void toggle_maximized() = 0;

    virtual std::string title() = 0;
    virtual bool prefers_dark_theme() = 0;
    virtual WindowState window_state() = 0;
    // Physical pixels per logical pixel: 1.0, 1.25, 2.0 and so on.
    virtual double scale_factor() = 0;
    // The client area's top-left corner and the frame's top-left corner, on the screen.
    virtual Position inner_position() = 0;
    virtual Position outer_position() = 0;
    // The web view's size and the frame's size.
    virtual Size inner_size() = 0;
    virtual Size outer_size() = 0;
    virtual Position cursor_position() = 0;
    virtual std::optional<Monitor> current_monitor() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> monitor_at(Position point) = 0;

    // The web engine's version, "major.minor.micro".
    virtual std::string engine_version() = 0;
};

// Whether `uri` belongs to the page's own origin (k_origin).
bool is_page_uri(std::string_view uri);

// The answer to one request of the local scheme, ready for the toolkit to send.
struct PageResponse {
    int status{200};
    std::string content_type;
    std::string body;
    std::string policy; // the completed content policy of a document; empty otherwise
};

// The headers `response` goes out with, in order: Content-Type, X-Content-Type-Options,
// Cache-Control, and Content-Security-Policy for a document. They replace every header the
// web view would add.
std::vector<std::pair<std::string, std::string>> response_headers(const PageResponse& response);

// What receive() found in a message.
enum class Received {
    Call,           // a call, answered (or to be answered) through the reply it was given
    BatchDelivered, // the page has run the oldest event batch it was given: not answered
    PageReady,      // a new document's bridge script runs and takes batches: not answered
};

// What a toolkit does once the page's web process has ended (ShellCore::page_process_ended).
enum class Recovery {
    Reload, // load the page again
    EndRun, // the process keeps ending: show page_keeps_ending_notice, end the run with 101
};

class ShellCore final : public bridge::EventSink {
public:
    // The core's one time source: when posted jobs are due, and how recent a reload is.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `waiting_events_limit` and `clock` are for tests, which reach the limit with fewer
    // events and move time on without waiting for it.
    explicit ShellCore(Toolkit& toolkit, std::size_t waiting_events_limit = k_waiting_events_limit,
                       Clock clock = &std::chrono::steady_clock::now)
        : m_toolkit(toolkit), m_clock(std::move(clock)),
          m_waiting_events_limit(waiting_events_limit) {}

    // The one handler of page calls that are not the shell's own operations.
    void set_handler(CallHandler handler) { m_handler = std::move(handler); }
    // Set before the page loads; kept by reference.
    void set_context(const ApplicationContext& context);
    const ApplicationContext& context() const { return *m_context; }

    // The hash of the script that defines window.__ZR_SHELL__, for the documents' policy.
    const std::string& script_hash() const { return m_script_hash; }

    // Answers a request of the local scheme for `uri` with path `path`: the page's file, the
    // default document with its completed policy, or 404 with a text naming what is missing.
    PageResponse answer_page_request(std::string_view uri, std::string_view path) const;

    // The means to answer one page call; a bridge::Responder wherever one is wanted. Copies
    // share one answer: the first one given is sent, later ones are dropped.
    class Reply {
    public:
        // Queues the reply envelope; callable from any thread.
        void operator()(const bridge::Answer& answer) const;

    private:
        friend class ShellCore;
        struct State {
            ShellCore* core;
            std::function<void(std::string)> send;
            bridge::Json id; // stamped by receive() once the message is read
            std::atomic<bool> answered{false};
        };
        explicit Reply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    // A reply for one page call. `send` carries the reply envelope ({"id", "ok"|"err"}) to
    // the page; it runs once, on the UI thread, after every event emitted before the answer.
    Reply responder(std::function<void(std::string)> send);

    // Runs one message the bridge script posted (on the UI thread): decodes it, routes a call
    // to a shell operation or the handler, and answers it through `reply`, which receive()
    // gives the call's id. An acknowledgement of an event batch releases the oldest batch in
    // flight; a new document's readiness releases every batch handed to an earlier one and
    // resumes delivery. Neither is answered.
    Received receive(std::string_view message, Reply reply);

    // The page's web (render) process has ended (UI thread). Nothing more goes to the page
    // until a new document is ready; the answer says what the toolkit does now: reload, or,
    // once k_reloads_per_period reloads fall within k_reload_period, end the run.
    Recovery page_process_ended();

    // The one hop onto the UI thread: runs `job` from the event loop, `delay` from now at the
    // earliest. Callable from any thread; jobs run by when they are due, then in posting order.
    void post_to_ui_thread(std::function<void()> job, std::chrono::milliseconds delay);
    // Runs the job that is due first (UI thread; one call per Toolkit::wake).
    void run_due_job();

    // Queues an event for the page; thread-safe. Events go out at most once per frame, all
    // that queued up together, in the order emitted. Off the UI thread, it waits while
    // the limit of events wait already, so that a task emitting without pause can
    // neither grow the queue without end nor keep the UI thread busy with nothing but delivery.
    void emit(std::string_view event, std::string payload_json) override;

    // Ends delivery once the window is gone: queued and later events are dropped, and no
    // emit waits any more.
    void stop_delivery();

    // The interval at which queued events are handed to the page.
    static constexpr std::chrono::milliseconds k_event_interval{16};
    // Room for an install's whole stream, so that a download never waits for a page that runs
    // its batches slowly: libcurl hands the body on in pieces of at most 16 KiB, one report
    // each, so a 512 MiB launcher sends about 32,768. Only a sender without end reaches it.
    static constexpr std::size_t k_waiting_events_limit{65536};
    // A page whose process keeps ending (a renderer that cannot start) is not reloaded without
    // end: this many reloads within the period, and the next end ends the run.
    static constexpr std::size_t k_reloads_per_period{3};
    static constexpr std::chrono::seconds k_reload_period{60};

private:
    void dispatch(bridge::Call call);
    bridge::Answer run_operation(std::string_view name, const bridge::Arguments& arguments);
    bridge::Answer window_operation(std::string_view operation, const bridge::Arguments& arguments);
    bridge::Answer event_operation(std::string_view operation, const bridge::Arguments& arguments);
    bridge::Answer app_operation(std::string_view operation);
    bridge::Answer webview_operation(std::string_view operation);

    // One outgoing item: an event, or an answer (when `send` is set).
    struct Outgoing {
        std::string event;
        std::string text; // the event's payload, or the encoded answer
        std::function<void(std::string)> send;
    };
    void enqueue(Outgoing outgoing);
    void drain();
    // Batch `batch` has run or is lost: no more waiting for it (UI thread).
    void release_batch(std::uint64_t batch);
    void page_ready();

    Toolkit& m_toolkit;
    CallHandler m_handler;
    const Clock m_clock;

    // Jobs for the UI thread, by when they are due and then in posting order. They are handed
    // over through a std::mutex rather than through the event loop's own lock, so that
    // ThreadSanitizer sees the hand-off (GLib's futex-based locks are invisible to it).
    using Due = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
    std::mutex m_posted_mutex;
    std::map<Due, std::function<void()>> m_posted;
    std::uint64_t m_posted_count{0};

    const ApplicationContext* m_context{nullptr};
    std::string m_script_hash;

    // Answers and events share one queue: an answer must not overtake the events its task
    // sent before it (an install that fails at once sends "connecting", then its error).
    std::mutex m_outgoing_mutex;
    std::condition_variable m_outgoing_room;
    std::vector<Outgoing> m_outgoing;
    std::size_t m_waiting_events{0}; // events (not answers) in m_outgoing
    std::size_t m_waiting_events_limit;
    bool m_stopped{false};
    // Batches handed to the page and not yet run by it, oldest first, by number (UI thread
    // only). Nothing more goes out until they have run, so that a busy page gets no backlog of
    // script calls.
    std::deque<std::uint64_t> m_batches_in_flight;
    std::uint64_t m_batches_handed{0};
    // Set from the end of the page's process until a new document is ready (UI thread only):
    // what is handed over meanwhile would be lost, or arrive before the document could say it
    // had run it.
    bool m_page_gone{false};
    // When the page was reloaded after its process ended, within the last k_reload_period.
    std::deque<std::chrono::steady_clock::time_point> m_reloads;
};

// A shell whose page calls and events go through a ShellCore: what every toolkit's shell does
// alike. A toolkit's shell derives from it and implements the Toolkit calls, run() and
// folder_dialog().
class CoreShell : public Shell, private Toolkit {
public:
    void set_handler(CallHandler handler) final { m_core.set_handler(std::move(handler)); }
    void emit(std::string_view event, std::string payload_json) final {
        m_core.emit(event, std::move(payload_json));
    }

protected:
    CoreShell() : m_core(*this) {}

    ShellCore m_core;
};

} // namespace zr::shell

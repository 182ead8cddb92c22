// The shell core without a display: a toolkit of plain C++ runs the core's posted jobs on a
// thread of its own, as an event loop would, and keeps what reached the page and the window.

#include "assets/content_policy.h"
#include "assets/embedded.h"
#include "bridge/envelope.h"
#include "shell/page_bridge.h"
#include "shell/shell_core.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace zr::shell {

void PrintTo(Recovery recovery, std::ostream* out) {
    *out << (recovery == Recovery::Reload ? "Reload" : "EndRun");
}

namespace {

using bridge::Json;
using namespace std::chrono_literals;

// Wakes the core on one thread, each wake when due; records page deliveries and window actions.
class LoopToolkit final : public Toolkit {
public:
    LoopToolkit() : m_thread([this] { loop(); }) {}
    ~LoopToolkit() override { stop(); }

    // Ends the loop: no job of the core runs after this returns.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Set before anything is posted; the loop wakes this core.
    void attach(ShellCore& core) { m_core = &core; }

    void wake(std::chrono::milliseconds delay) override {
        {
            std::lock_guard lock(m_mutex);
            m_wakes.insert(std::chrono::steady_clock::now() + delay);
        }
        m_wake.notify_all();
    }

    bool on_ui_thread() const override { return std::this_thread::get_id() == m_thread.get_id(); }

    // What reached the page, in order: {"event", name, payload} or {"answer", text}.
    Json page() {
        std::lock_guard lock(m_mutex);
        return m_page;
    }
    // Waits until `done` holds for what reached the page (a guard against a hung test only).
    bool wait_for_page(const std::function<bool(const Json&)>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return done(m_page); });
    }
    // A reply's sending end that records the answer as reaching the page; the envelope's id
    // is kept apart, in reply_ids().
    std::function<void(std::string)> answer_recorder() {
        return [this](const std::string& text) {
            auto envelope = Json::parse(text);
            {
                std::lock_guard lock(m_mutex);
                m_reply_ids.push_back(envelope.at("id"));
            }
            envelope.erase("id");
            record(Json::array({"answer", std::move(envelope)}));
        };
    }
    std::vector<Json> reply_ids() {
        std::lock_guard lock(m_mutex);
        return m_reply_ids;
    }
    void record(Json entry) {
        {
            std::lock_guard lock(m_mutex);
            m_page.push_back(std::move(entry));
        }
        m_changed.notify_all();
    }

    void deliver_events(std::string batch, std::function<void()> delivered) override {
        const auto envelope = Json::parse(batch);
        for (const auto& pair : envelope.at("events"))
            record(Json::array({"event", pair[0], pair[1]}));
        ++batches;
        if (holding_deliveries)
            held_deliveries.push_back(std::move(delivered));
        else
            m_core->post_to_ui_thread(std::move(delivered), 0ms);
    }
    void minimize() override { actions.emplace_back("minimize"); }
    void close() override { record(Json::array({"closed"})); }
    void start_dragging() override { actions.emplace_back("drag"); }
    void toggle_maximized() override { actions.emplace_back("toggle"); }
    std::string title() override { return "ZarnithRemake"; }
    bool prefers_dark_theme() override { return true; }
    WindowState window_state() override { return state; }
    double scale_factor() override { return 1.25; }
    Position inner_position() override { return {780, 480}; }
    Position outer_position() override { return {770, 450}; }
    Size inner_size() override { return {1000, 640}; }
    Size outer_size() override { return {1020, 680}; }
    Position cursor_position() override { return {5, 7}; }
    std::optional<Monitor> current_monitor() override { return monitor; }
    std::optional<Monitor> primary_monitor() override { return std::nullopt; }
    std::vector<Monitor> monitors() override { return {monitor, monitor}; }
    std::optional<Monitor> monitor_at(Position point) override {
        asked_point = point;
        return monitor;
    }
    std::string engine_version() override { return "2.44.0"; }

    WindowState state;
    Monitor monitor{"Screen", {0, 0}, {2560, 1600}, 1.5};
    std::optional<Position> asked_point;
    std::vector<std::string> actions; // touched on the loop thread only, read after waiting
    int batches{0};
    // While set, the page "runs" no batch: their completions wait in held_deliveries.
    bool holding_deliveries{false};
    std::vector<std::function<void()>> held_deliveries;

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_wakes.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto first = m_wakes.begin();
            if (*first > std::chrono::steady_clock::now()) {
                m_wake.wait_until(lock, *first);
                continue;
            }
            m_wakes.erase(first);
            lock.unlock();
            m_core->run_due_job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_changed;
    std::multiset<std::chrono::steady_clock::time_point> m_wakes;
    ShellCore* m_core{nullptr};
    bool m_stopping{false};
    Json m_page = Json::array();
    std::vector<Json> m_reply_ids;
    std::thread m_thread;
};

class Core : public ::testing::Test {
protected:
    Core() {
        context.identity = {"ZarnithRemake-setup", "0.0.1", "dir.orerezivezere.daridedor"};
        context.window.label = "main";
        context.window.maximizable = false;
        context.assets = assets::embedded_page(); // the fixture page
        toolkit.attach(core);
        core.set_context(context);
        core.set_handler([](bridge::Call& call) {
            if (call.name != "echo")
                return false;
            call.respond(bridge::Answer::success(std::get<Json>(call.arguments)));
            return true;
        });
    }

    // Sends `message` as the page would, on the loop thread, and waits for its answer.
    Json call(const std::string& message) {
        auto before = toolkit.page().size();
        core.post_to_ui_thread(
            [&, message] { core.receive(message, core.responder(toolkit.answer_recorder())); },
            0ms);
        Json answer;
        EXPECT_TRUE(toolkit.wait_for_page([&](const Json& page) {
            for (auto i = before; i < page.size(); ++i) {
                if (page[i][0] == "answer") {
                    answer = page[i][1];
                    return true;
                }
            }
            return false;
        }));
        return answer;
    }

    // The core goes first (it was made last), so the loop must stop before: a completion the
    // test set off may still be waking it.
    ~Core() override { toolkit.stop(); }

    ApplicationContext context;
    LoopToolkit toolkit;
    // A smaller limit than the window's, so that a flood reaches it quickly.
    static constexpr std::size_t k_limit = 4096;
    ShellCore core{toolkit, k_limit};
};

TEST_F(Core, RoutesCallsThroughThePermissionSetToTheToolkitOrTheHandler) {
    // path.* reads the system's known folders; the data folder is fixed here for its row.
    ::setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);
    toolkit.state.resizable = true; // the maximise toggle must still do nothing: not maximizable
    const auto monitor = Json::parse(
        R"({"name":"Screen","size":{"width":2560,"height":1600},"position":{"x":0,"y":0},"scale_factor":1.5})");
    struct Case {
        std::string message;
        Json answer;
    };
    const Case cases[] = {
        {R"({"name":"echo","args":{"a":[1]}})", {{"ok", {{"a", {1}}}}}},
        {R"({"name":"get_version"})", {{"err", "command get_version not found"}}},
        {R"({"name":"window.set_size","args":{"width":1}})",
         {{"err", "window.set_size not allowed on window main"}}},
        {R"({"name":"window.title"})", {{"ok", "ZarnithRemake"}}},
        {R"({"name":"window.theme"})", {{"ok", "dark"}}},
        {R"({"name":"window.inner_size"})", {{"ok", {{"width", 1000}, {"height", 640}}}}},
        {R"({"name":"window.outer_position"})", {{"ok", {{"x", 770}, {"y", 450}}}}},
        {R"({"name":"window.scale_factor"})", {{"ok", 1.25}}},
        {R"({"name":"window.is_resizable"})", {{"ok", true}}},
        {R"({"name":"window.is_maximizable"})", {{"ok", false}}},
        {R"({"name":"window.is_minimizable"})", {{"ok", true}}},
        {R"({"name":"window.current_monitor"})", {{"ok", monitor}}},
        {R"({"name":"window.primary_monitor"})", {{"ok", nullptr}}},
        {R"({"name":"window.available_monitors"})", {{"ok", {monitor, monitor}}}},
        {R"({"name":"window.monitor_from_point","args":{"x":30.9,"y":40}})", {{"ok", monitor}}},
        {R"({"name":"window.monitor_from_point","args":{"x":"1","y":2}})",
         {{"err", "window.monitor_from_point: x and y must be numbers"}}},
        {R"({"name":"window.get_all_windows"})", {{"ok", {"main"}}}},
        {R"({"name":"window.activity_name"})",
         {{"err", "window.activity_name is not available on this system"}}},
        {R"({"name":"window.minimize"})", {{"ok", nullptr}}},
        {R"({"name":"window.start_dragging"})", {{"ok", nullptr}}},
        {R"({"name":"window.toggle_maximize"})", {{"ok", nullptr}}},
        {R"({"name":"webview.size"})", {{"ok", {{"width", 1000}, {"height", 640}}}}},
        {R"({"name":"webview.toggle_devtools"})",
         {{"err", "webview.toggle_devtools is not available: developer tools are off"}}},
        {R"({"name":"app.shell_version"})", {{"ok", "2.44.0"}}},
        {R"({"name":"app.identifier"})", {{"ok", "dir.orerezivezere.daridedor"}}},
        {R"({"name":"path.resolve_directory","args":{"directory":"app_data"}})",
         {{"ok", "/home/u/.local/share/dir.orerezivezere.daridedor"}}},
        {R"({"name":"event.listen","args":{"event":""}})",
         {{"err", "event.listen: argument event must be a non-empty text"}}},
        {R"({"name":"tray.new"})", {{"err", "tray.new is not supported by this installer"}}},
        {R"(["name"])", {{"err", "malformed bridge message: no call name"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.message), c.answer) << c.message;
    // A payload nested past the reader's bound is refused, never passed on without its depths.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_EQ(call(R"({"name":"event.emit","args":{"event":"e","payload":)" + deep + "}}"),
              Json({{"err", "event.emit: the arguments are nested deeper than 64 levels"}}));
    // Nor is an optional member past the bound taken for absent.
    EXPECT_EQ(
        call(R"({"name":"path.resolve_directory","args":{"directory":"app_data","path":)" + deep +
             "}}"),
        Json({{"err", "path.resolve_directory: the arguments are nested deeper than 64 levels"}}));
    // Only granted operations reached the window, and the toggle left a fixed window alone.
    EXPECT_EQ(toolkit.actions, (std::vector<std::string>{"minimize", "drag"}));
    ASSERT_TRUE(toolkit.asked_point);
    EXPECT_EQ(toolkit.asked_point->x, 30);
    EXPECT_EQ(toolkit.asked_point->y, 40);
}

TEST_F(Core, AnswersNeverOvertakeEventsAndEveryEventArrivesInOrder) {
    // A burst from another thread, then the answer of the call that sent it, as a task does.
    constexpr int k_events = 20000;
    std::thread sender([this] {
        auto respond = core.responder(toolkit.answer_recorder());
        for (int i = 0; i < k_events; ++i)
            core.emit("tick", Json{{"n", i}}.dump());
        respond(bridge::Answer::failure("done"));
        respond(bridge::Answer::success("a second answer is dropped"));
    });
    sender.join();
    ASSERT_TRUE(
        toolkit.wait_for_page([](const Json& page) { return page.size() >= k_events + 1; }));
    auto page = toolkit.page();
    ASSERT_EQ(page.size(), static_cast<std::size_t>(k_events) + 1);
    for (int i = 0; i < k_events; ++i)
        ASSERT_EQ(page[i], Json::array({"event", "tick", Json{{"n", i}}.dump()})) << i;
    EXPECT_EQ(page.back(), Json::array({"answer", {{"err", "done"}}}));
    // Events went in a few script calls, not one each.
    EXPECT_LT(toolkit.batches, 100);

    // The page's close control gets its answer and closes the window.
    EXPECT_EQ(call(R"({"name":"window.close"})"), Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(toolkit.page().back() == Json::array({"answer", {{"ok", nullptr}}}));
    EXPECT_TRUE(toolkit.wait_for_page([](const Json& p) {
        return std::find(p.begin(), p.end(), Json::array({"closed"})) != p.end();
    }));
}

TEST_F(Core, ATaskThatEmitsWithoutPauseWaitsForThePageAndNeverForAGoneOne) {
    std::atomic<std::size_t> emitted{0};
    auto flood = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            core.emit("tick", std::to_string(i));
            ++emitted;
        }
    };

    // The UI thread is held by a job until the sender has filled the queue; an event the UI
    // thread emits itself then does not wait, and is delivered after the queued ones.
    std::mutex held_mutex;
    std::condition_variable held_changed;
    bool holding = true;
    core.post_to_ui_thread(
        [&] {
            std::unique_lock lock(held_mutex);
            held_changed.wait(lock, [&] { return !holding; });
            core.emit("from-ui", "0");
        },
        0ms);
    std::thread sender(flood, 3 * k_limit);
    while (emitted < k_limit)
        std::this_thread::yield();
    // Given time to run on, the sender stays at the limit.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(emitted, k_limit);
    {
        std::lock_guard lock(held_mutex);
        holding = false;
    }
    held_changed.notify_all();
    sender.join();
    ASSERT_TRUE(
        toolkit.wait_for_page([&](const Json& page) { return page.size() == 3 * k_limit + 1; }));
    auto page = toolkit.page();
    EXPECT_EQ(page[k_limit], Json::array({"event", "from-ui", "0"}));
    page.erase(page.begin() + static_cast<std::ptrdiff_t>(k_limit));
    for (std::size_t i = 0; i < page.size(); ++i)
        ASSERT_EQ(page[i], Json::array({"event", "tick", std::to_string(i)})) << i;

    // Once the window is gone, a sender stuck at the limit goes on and its events are dropped.
    emitted = 0;
    core.post_to_ui_thread(
        [&] {
            while (emitted < k_limit)
                std::this_thread::yield();
            core.stop_delivery();
        },
        0ms);
    std::thread late(flood, 3 * k_limit);
    late.join();
    EXPECT_EQ(emitted, 3 * k_limit);
    EXPECT_EQ(toolkit.page().size(), 3 * k_limit + 1);
}

TEST_F(Core, APageStillRunningABatchGetsNoOtherUntilItHasRun) {
    core.post_to_ui_thread([&] { toolkit.holding_deliveries = true; }, 0ms);
    core.emit("tick", "0");
    ASSERT_TRUE(toolkit.wait_for_page([](const Json& page) { return page.size() == 1; }));
    // Events and an answer queue up behind the batch the page has not run yet.
    core.emit("tick", "1");
    core.emit("tick", "2");
    core.responder(toolkit.answer_recorder())(bridge::Answer::success(3));
    std::this_thread::sleep_for(5 * ShellCore::k_event_interval);
    EXPECT_EQ(toolkit.page().size(), 1U);
    core.post_to_ui_thread(
        [&] {
            toolkit.holding_deliveries = false;
            for (auto& delivered : toolkit.held_deliveries)
                delivered();
        },
        0ms);
    ASSERT_TRUE(toolkit.wait_for_page([](const Json& page) { return page.size() == 4; }));
    EXPECT_EQ(toolkit.page(), Json::parse(R"([["event","tick","0"],["event","tick","1"],
                                             ["event","tick","2"],["answer",{"ok":3}]])"));
    EXPECT_EQ(toolkit.batches, 2);
}

TEST_F(Core, BatchesLostWithTheOldDocumentAreReleasedWhenTheNewOneIsReady) {
    // The page's process ends while a task sends without pause: the batch in flight is never
    // run (a web message posted into a navigation is discarded), so its completion never comes.
    core.post_to_ui_thread([&] { toolkit.holding_deliveries = true; }, 0ms);
    std::promise<void> sent;
    std::thread sender([&] {
        auto respond = core.responder(toolkit.answer_recorder());
        for (std::size_t i = 0; i < 3 * k_limit; ++i)
            core.emit("tick", std::to_string(i));
        respond(bridge::Answer::success("installed"));
        sent.set_value();
    });
    ASSERT_TRUE(toolkit.wait_for_page([](const Json& page) { return !page.empty(); }));
    // The new document says it is ready; it runs every batch it is given.
    core.post_to_ui_thread(
        [&] {
            toolkit.holding_deliveries = false;
            core.receive(R"({"ready":true})", core.responder(toolkit.answer_recorder()));
        },
        0ms);
    // The sender gets past the limit, and its answer follows every event it sent.
    const bool finished = sent.get_future().wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the sender waits at the event limit";
    if (!finished)
        core.stop_delivery();
    sender.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(toolkit.wait_for_page(
        [](const Json& page) { return !page.empty() && page.back()[0] == "answer"; }));
    auto page = toolkit.page();
    // The readiness is not answered: the one answer is the task's.
    ASSERT_EQ(page.size(), 3 * k_limit + 1);
    EXPECT_EQ(page.back(), Json::array({"answer", {{"ok", "installed"}}}));
    for (std::size_t i = 0; i < 3 * k_limit; ++i)
        ASSERT_EQ(page[i], Json::array({"event", "tick", std::to_string(i)})) << i;
}

TEST_F(Core, AnswersThePageRequestsOfItsOwnOriginOnly) {
    auto script_hash = assets::sha256_source(bridge_script());
    EXPECT_EQ(core.script_hash(), script_hash);
    struct Case {
        std::string uri;
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"zr://localhost/", "/", 200},
        {"zr://localhost/settings", "/settings", 200},
        {"zr://other/index.html", "/index.html", 404},
        {"zr://localhost", "", 404},
        {"zr://localhostile/index.html", "/index.html", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = core.answer_page_request(c.uri, c.path);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response.content_type, "text/html");
            EXPECT_EQ(response.body.find("%ZR_STYLE_NONCE%"), std::string::npos);
            EXPECT_NE(response.policy.find(script_hash), std::string::npos);
            EXPECT_NE(response.policy.find("'nonce-"), std::string::npos);
        } else {
            EXPECT_EQ(response.body, "no page file for " + c.uri);
            EXPECT_TRUE(response.policy.empty());
        }
    }
}

TEST_F(Core, RepliesCarryTheCallsIdAndAnAcknowledgementIsNotAnswered) {
    struct Case {
        std::string message;
        Received received;
        Json id; // of the reply; none for an acknowledgement
    };
    // clang-format off
    const Case cases[] = {
        {R"({"id":1,"name":"echo","args":{}})", Received::Call, 1},
        {R"({"id":7,"name":"window.title"})", Received::Call, 7},
        {R"({"id":2,"name":"get_version"})", Received::Call, 2},
        {R"({"id":3,"name":"echo","raw":"A"})", Received::Call, 3},
        {R"({"id":"4","name":"echo"})", Received::Call, nullptr},
        {R"({"delivered":true})", Received::BatchDelivered, {}},
        {R"({"id":5,"name":"echo","args":{}})", Received::Call, 5},
    };
    // clang-format on
    std::vector<Json> expected_ids;
    for (const auto& c : cases) {
        std::promise<Received> received;
        core.post_to_ui_thread(
            [&] {
                received.set_value(
                    core.receive(c.message, core.responder(toolkit.answer_recorder())));
            },
            0ms);
        EXPECT_EQ(received.get_future().get(), c.received) << c.message;
        if (c.received == Received::Call)
            expected_ids.push_back(c.id);
        ASSERT_TRUE(toolkit.wait_for_page(
            [&](const Json& page) { return page.size() == expected_ids.size(); }));
    }
    // Every call was answered once, in order, under its own id; the acknowledgement not at all.
    EXPECT_EQ(toolkit.reply_ids(), expected_ids);
}

// Records the core's wakes and what it hands to the page, and runs nothing by itself: the
// test is the event loop, and it says when the page has run a batch.
class ManualToolkit final : public Toolkit {
public:
    void wake(std::chrono::milliseconds delay) override { wakes.push_back(delay.count()); }
    bool on_ui_thread() const override { return true; }
    // Kept as "[a b]", the batch's event names, with its completion.
    void deliver_events(std::string batch, std::function<void()> delivered) override {
        std::string names;
        const auto envelope = Json::parse(batch);
        for (const auto& pair : envelope.at("events"))
            names += (names.empty() ? "" : " ") + pair[0].get<std::string>();
        handed.push_back("[" + names + "]");
        completions.push_back(std::move(delivered));
    }
    void minimize() override {}
    void close() override {}
    void start_dragging() override {}
    void toggle_maximized() override {}
    std::string title() override { return {}; }
    bool prefers_dark_theme() override { return false; }
    WindowState window_state() override { return {}; }
    double scale_factor() override { return 1.0; }
    Position inner_position() override { return {}; }
    Position outer_position() override { return {}; }
    Size inner_size() override { return {}; }
    Size outer_size() override { return {}; }
    Position cursor_position() override { return {}; }
    std::optional<Monitor> current_monitor() override { return std::nullopt; }
    std::optional<Monitor> primary_monitor() override { return std::nullopt; }
    std::vector<Monitor> monitors() override { return {}; }
    std::optional<Monitor> monitor_at(Position) override { return std::nullopt; }
    std::string engine_version() override { return {}; }

    std::vector<long> wakes;
    std::vector<std::string> handed;
    std::vector<std::function<void()>> completions; // one per batch handed over, in order
};

// Runs the core's jobs as an event loop would, until none is left.
void run_jobs(ShellCore& core, const ManualToolkit& toolkit, std::size_t& ran) {
    while (ran < toolkit.wakes.size()) {
        ++ran;
        core.run_due_job();
    }
}

TEST(CoreDelivery, BatchesLostWithTheirDocumentAreReleasedWhenTheNextIsReady) {
    ManualToolkit toolkit;
    ShellCore core(toolkit);
    std::size_t ran = 0;
    auto send = [&](const std::string& message) {
        core.receive(message, core.responder([](const std::string&) {}));
    };
    // Each step, and what reached the page after it: a batch as "[names]", an answer as its
    // value. "ack" is the page's acknowledgement, "complete N" the toolkit's own completion of
    // the Nth batch handed over (counted from 0), as WebKit's comes.
    struct Step {
        std::string action;
        std::vector<std::string> handed;
    };
    // clang-format off
    const Step steps[] = {
        {"emit a",     {"[a]"}},
        {"emit b",     {}},           // a is in flight: nothing more goes out
        {"ack",        {"[b]"}},
        {"ended",      {}},           // the page's process ends with b in flight
        {"emit c",     {}},
        {"answer 1",   {}},           // held with the events before it, no document to take them
        {"ack",        {}},           // the old document's, sent before it ended: b ran
        {"emit d",     {}},
        {"ready",      {"[c]", "1", "[d]"}}, // the new document takes what waited, in order
        {"emit e",     {}},           // c and d are in flight with the new document
        {"ended",      {}},           // which ends before it has run them
        {"ready",      {"[e]"}},
        {"complete 2", {}},           // c's completion, late: released with its document
        {"emit f",     {}},           // e still in flight
        {"ready",      {"[f]"}},      // a document that loaded anew by itself: e went with the old one
        {"ack",        {}},           // f ran
        {"ack",        {}},           // nothing in flight: changes nothing
        {"emit g",     {"[g]"}},
        {"complete 6", {}},           // g's own completion releases it
        {"emit h",     {"[h]"}},
    };
    // clang-format on
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        const auto before = toolkit.handed.size();
        const auto space = step.action.find(' ');
        const std::string verb = step.action.substr(0, space);
        const std::string what = space == std::string::npos ? "" : step.action.substr(space + 1);
        if (verb == "emit") {
            core.emit(what, "0");
        } else if (verb == "answer") {
            core.responder([&](const std::string& text) {
                toolkit.handed.push_back(Json::parse(text).at("ok").dump());
            })(bridge::Answer::success(std::stoi(what)));
        } else if (verb == "ack") {
            send(R"({"delivered":true})");
        } else if (verb == "ready") {
            send(R"({"ready":true})");
        } else if (verb == "ended") {
            EXPECT_EQ(core.page_process_ended(), Recovery::Reload);
        } else if (verb == "complete") {
            toolkit.completions.at(std::stoul(what))();
        }
        run_jobs(core, toolkit, ran);
        const std::vector<std::string> handed(
            toolkit.handed.begin() + static_cast<std::ptrdiff_t>(before), toolkit.handed.end());
        EXPECT_EQ(handed, step.handed);
    }
}

TEST(CoreReloads, APageWhoseProcessKeepsEndingIsReloadedThreeTimesAMinuteAtMost) {
    constexpr auto R = Recovery::Reload;
    constexpr auto E = Recovery::EndRun;
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> ends; // when the process ends, from the start
        std::vector<Recovery> recoveries;
    };
    // clang-format off
    const Case cases[] = {
        {"once",                           {0s},                          {R}},
        {"three times at once",            {0s, 0s, 0s},                  {R, R, R}},
        {"a fourth time within the minute", {0s, 1s, 2s, 3s},             {R, R, R, E}},
        {"a fourth just inside it",        {0s, 20s, 40s, 59'999ms},      {R, R, R, E}},
        {"the first reload a minute old",  {0s, 20s, 40s, 60s},           {R, R, R, R}},
        {"every 25 seconds",               {0s, 25s, 50s, 75s, 100s, 125s}, {R, R, R, R, R, R}},
        {"a burst after a quiet minute",   {0s, 1s, 2s, 62s, 63s, 64s, 65s}, {R, R, R, R, R, R, E}},
        {"an end that ends the run is no reload", {0s, 1s, 2s, 3s, 4s, 60'500ms}, {R, R, R, E, E, R}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualToolkit toolkit;
        const auto start = std::chrono::steady_clock::time_point{} + 24h;
        auto now = start;
        ShellCore core(toolkit, ShellCore::k_waiting_events_limit, [&now] { return now; });
        std::vector<Recovery> recoveries;
        for (auto end : c.ends) {
            now = start + end;
            recoveries.push_back(core.page_process_ended());
        }
        EXPECT_EQ(recoveries, c.recoveries);
    }
}

TEST(CoreQueue, RunsJobsByDueTimeThenInPostingOrderWithOneWakeEach) {
    ManualToolkit toolkit;
    ShellCore core(toolkit);
    // Delays far apart, so that the time spent posting cannot reorder them.
    struct Case {
        std::string job;
        std::chrono::milliseconds delay;
    };
    // clang-format off
    const Case cases[] = {
        {"a", 1h},    {"b", 0ms}, {"c", 30min},
        {"d", 0ms},   {"e", 1h},  {"f", -5ms}, // as soon as possible, like a delay of 0
        {"g", 30min},
    };
    // clang-format on
    std::vector<std::string> ran;
    for (const auto& c : cases)
        core.post_to_ui_thread([&ran, job = c.job] { ran.push_back(job); }, c.delay);
    EXPECT_EQ(toolkit.wakes,
              (std::vector<long>{3'600'000, 0, 1'800'000, 0, 3'600'000, 0, 1'800'000}));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        core.run_due_job();
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "d", "f", "c", "g", "a", "e"}));
    // A wake with nothing left runs nothing.
    core.run_due_job();
    EXPECT_EQ(ran.size(), std::size(cases));
}

TEST(CoreResponseHeaders, NameTheTypeAndForbidSniffingAndCachingAndPolicyOnlyDocuments) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        PageResponse response;
        Headers headers;
    };
    const Case cases[] = {
        {{200, "text/html", "<p>", "default-src 'self'"},
         {{"Content-Type", "text/html"},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"},
          {"Content-Security-Policy", "default-src 'self'"}}},
        {{200, "text/css", "p{}", ""},
         {{"Content-Type", "text/css"},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"}}},
        {{404, "text/plain", "no page file for zr://other/", ""},
         {{"Content-Type", "text/plain"},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(response_headers(c.response), c.headers) << c.response.content_type;
}

} // namespace
} // namespace zr::shell

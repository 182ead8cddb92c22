// The stand-in runtime held to the rules Microsoft documents for the real one, called directly
// in this process: calls from the wrong thread, the background colour's alpha and the
// variable's precedence, an older runtime, the rasterization scale, and how request URIs are
// read. The installer's host is held to the same stand-in by webview2_host_test.cpp.

#include "../../support/scoped_variable_win32.h"
#include "../../support/temp_folder.h"
#include "uri_rules.h"

#include <windows.h>

#include <WebView2.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zr::test::ScopedVariable;
using zr::test::TempFolder;

using CreateEnvironment =
    HRESULT(STDMETHODCALLTYPE*)(BOOL, int, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// An owned reference to a COM object.
template <class T> class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Leaves the source null, so its destructor releases nothing and the one reference simply
    // changes owner. Copying is deleted because a plain pointer copy would lead to two Release
    // calls for one AddRef.
    Ref(Ref&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~Ref() { reset(); }
    // May be called repeatedly: the pointer is null afterwards, so a destructor that runs after an
    // explicit reset does not release a second time. StandIn's destructor depends on that.
    void reset() {
        if (m_object != nullptr)
            m_object->Release();
        m_object = nullptr;
    }
    // For out parameters. A COM callee stores a pointer that already carries a reference for the
    // caller, so nothing is added here; whatever was held before is released first, since the
    // callee would overwrite it.
    T** put() {
        reset();
        return &m_object;
    }
    // The pointer is borrowed: it is good only while this Ref, or another reference, keeps the
    // object alive.
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // The HRESULT is dropped, so an unsupported interface shows only as an empty Ref that the
    // caller has to test. Tests that care about the exact code call QueryInterface themselves with
    // put().
    template <class U> Ref<U> query(REFIID iid) const {
        Ref<U> other;
        if (m_object != nullptr)
            m_object->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }
    // Takes a further reference to a pointer the caller merely lends, as the arguments of a
    // completion handler are. AddRef comes before reset so that sharing the object already held
    // cannot drop its last reference in between. Null just empties the Ref.
    void share(T* object) {
        if (object != nullptr)
            object->AddRef();
        reset();
        m_object = object;
    }

private:
    // Either null or exactly one counted reference that this object must release.
    T* m_object{nullptr};
};

// A completion or event handler that runs a function; lives on the test's stack.
template <class Interface, class... Arguments> class Handler final : public Interface {
public:
    // The IID is kept by reference, so it must outlive the handler; the IID_ constants passed in
    // this file do.
    Handler(REFIID iid, std::function<HRESULT(Arguments...)> run) : m_iid(iid), m_run(run) {}
    // Answers for IUnknown and the one interface it was made for. No reference is counted, because
    // the counts below are constant.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: Release never deletes, as the object belongs to the scope that declares it.
    // That scope has to last until the runtime has made its final call, which is why callers pump
    // before returning or declare the handler ahead of the StandIn.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        return m_run(arguments...);
    }

private:
    const IID& m_iid;
    std::function<HRESULT(Arguments...)> m_run;
};

// Runs this thread's messages until `done` holds. The limit only keeps a broken stand-in from
// hanging the test; nothing waits for it to pass.
bool pump_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before any wait, so one that already holds returns at once without
    // handling a message.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // With no handles to wait on, this sleeps until input arrives or 100 ms pass, so `done`
        // and the limit are looked at again even when the queue stays silent.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        // Empties the queue completely: the wait above wakes for newly arrived input, so a message
        // seen but left behind might not wake it again. The null window takes in messages of every
        // window of this thread as well as those posted to the thread itself.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// The stand-in loaded into this process, with an environment and, on request, a controller
// over a window of this thread, all made on this thread (a single-threaded apartment).
class StandIn {
public:
    // A constructor cannot use the ASSERT_ macros, which return from the function. It records
    // failures with EXPECT_ and stops early, leaving the environment null; tests therefore assert
    // environment() before they go on.
    StandIn() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const fs::path dll =
            fs::path(ZR_FAKE_WEBVIEW2_FOLDER) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
        m_module = LoadLibraryW(dll.c_str());
        EXPECT_NE(m_module, nullptr) << dll;
        if (m_module == nullptr)
            return;
        // GetProcAddress returns a generic function pointer; the step through void* keeps
        // compilers from warning about a cast between unrelated function types. The signature is
        // unchecked, so CreateEnvironment has to match the export exactly.
        auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
            GetProcAddress(m_module, "CreateWebViewEnvironmentWithOptionsInternal")));
        EXPECT_NE(create, nullptr);
        if (create == nullptr)
            return;
        // A local of the constructor, which is enough because the pump below waits for the
        // completion before it goes out of scope.
        Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>
            created(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                    [this](HRESULT result, ICoreWebView2Environment* environment) {
                        // Set whatever the result is, so that a failed creation ends the wait at
                        // once and is reported by its HRESULT instead of by the time limit.
                        m_created = true;
                        EXPECT_EQ(result, S_OK);
                        m_environment.share(environment);
                        return S_OK;
                    });
        EXPECT_EQ(create(TRUE, 1, m_data.path().c_str(), nullptr, &created), S_OK);
        EXPECT_TRUE(pump_until([this] { return m_created; }));
        EXPECT_TRUE(m_environment);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    // The order matters. The controller is closed while its window still exists, both references
    // go before COM is shut down, and the window is destroyed in between. Members are destroyed
    // only after this body, so without the explicit resets the Refs would call Release after
    // CoUninitialize.
    ~StandIn() {
        if (m_controller)
            m_controller->Close();
        m_controller.reset();
        m_environment.reset();
        if (m_window != nullptr)
            DestroyWindow(m_window);
        CoUninitialize();
    }

    ICoreWebView2Environment* environment() const { return m_environment.get(); }

    // A controller made with options whose background is `options_colour` (none: not set);
    // answers the creation's result. `created` runs inside the completion handler, as a
    // host's setup does.
    HRESULT create_controller(const COREWEBVIEW2_COLOR* options_colour = nullptr,
                              const std::function<void(ICoreWebView2Controller*)>& created = {}) {
        // Never shown, as WS_VISIBLE is not given. A window takes its DPI awareness from the
        // thread at the moment it is created, so a test that needs per-monitor awareness must set
        // it before calling this method.
        m_window = CreateWindowExW(0, L"STATIC", L"stand-in", WS_POPUP, 0, 0, 500, 320, nullptr,
                                   nullptr, nullptr, nullptr);
        // Both the controller options and the creation that accepts them are methods of this later
        // environment interface.
        auto environment10 = m_environment.template query<ICoreWebView2Environment10>(
            IID_ICoreWebView2Environment10);
        if (!environment10)
            return E_NOINTERFACE;
        Ref<ICoreWebView2ControllerOptions> options;
        HRESULT made = environment10->CreateCoreWebView2ControllerOptions(options.put());
        if (FAILED(made))
            return made;
        // A runtime without this interface is not an error here: the colour is silently left out,
        // and the older-runtime rows of the background test rely on creation still succeeding.
        if (options_colour != nullptr) {
            auto options3 = options.template query<ICoreWebView2ControllerOptions3>(
                IID_ICoreWebView2ControllerOptions3);
            if (options3) {
                EXPECT_EQ(options3->put_DefaultBackgroundColor(*options_colour), S_OK);
            }
        }
        bool done = false;
        HRESULT result = E_PENDING;
        // Captures the locals by reference, which holds because this function does not return
        // before the completion has been pumped.
        Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                ICoreWebView2Controller*>
            completed(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      [&](HRESULT outcome, ICoreWebView2Controller* controller) {
                          done = true;
                          result = outcome;
                          // Stored before `created` runs, so the callback can already reach the
                          // controller through this object. On failure the argument may be null;
                          // then the Ref is emptied and the callback skipped.
                          m_controller.share(controller);
                          if (created && controller != nullptr)
                              created(controller);
                          return S_OK;
                      });
        // Two results are involved: this one says whether creation was started, and the handler's
        // says how it ended. A failure to start is returned without waiting.
        HRESULT started = environment10->CreateCoreWebView2ControllerWithOptions(
            m_window, options.get(), &completed);
        if (FAILED(started))
            return started;
        // Should the wait run out, `result` is still E_PENDING, so a caller that asserts S_OK
        // fails too.
        EXPECT_TRUE(pump_until([&] { return done; }));
        return result;
    }
    ICoreWebView2Controller* controller() const { return m_controller.get(); }
    HWND window() const { return m_window; }

private:
    // Declared first and therefore destroyed last: the folder handed to the runtime outlasts the
    // references to the environment created over it.
    TempFolder m_data;
    HMODULE m_module{nullptr};
    bool m_created{false};
    HWND m_window{nullptr};
    Ref<ICoreWebView2Environment> m_environment;
    Ref<ICoreWebView2Controller> m_controller;
};

// The answer of `call` made on a thread of its own, which has not made the objects.
HRESULT from_another_thread(const std::function<HRESULT()>& call) {
    HRESULT result = E_PENDING;
    // The pointers are used as they are, without marshalling, so the call reaches the object
    // directly on the wrong thread. The join blocks the calling thread, which pumps nothing
    // meanwhile, and makes the write to `result` visible before it is read.
    std::thread([&] {
        // This thread gets an apartment of its own, so a refusal is about which thread calls and
        // not about COM being uninitialized there.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        result = call();
        CoUninitialize();
    }).join();
    return result;
}

// Tries one method each of the environment, the controller and the view, then checks that a
// refused call left no trace: the out parameter is still null and the visibility unchanged.
TEST(FakeWebView2, AnswersACallFromAnotherThreadWithWrongThread) {
    StandIn stand_in;
    ASSERT_NE(stand_in.environment(), nullptr);
    ASSERT_EQ(stand_in.create_controller(), S_OK);
    ICoreWebView2Environment* environment = stand_in.environment();
    ICoreWebView2Controller* controller = stand_in.controller();
    ASSERT_NE(controller, nullptr);
    LPWSTR version = nullptr;
    EXPECT_EQ(from_another_thread([&] { return environment->get_BrowserVersionString(&version); }),
              RPC_E_WRONG_THREAD);
    EXPECT_EQ(version, nullptr);
    EXPECT_EQ(from_another_thread([&] { return controller->put_IsVisible(FALSE); }),
              RPC_E_WRONG_THREAD);
    // A raw pointer that owns a reference from get_CoreWebView2. It is released by hand at the
    // end, before the StandIn closes the controller.
    ICoreWebView2* view = nullptr;
    ASSERT_EQ(controller->get_CoreWebView2(&view), S_OK);
    EXPECT_EQ(from_another_thread([&] { return view->PostWebMessageAsJson(L"{}"); }),
              RPC_E_WRONG_THREAD);
    // Nothing was done: the controller is still visible.
    BOOL visible = FALSE;
    EXPECT_EQ(controller->get_IsVisible(&visible), S_OK);
    EXPECT_TRUE(visible);
    // The same calls on the thread that made the objects are answered.
    EXPECT_EQ(environment->get_BrowserVersionString(&version), S_OK);
    EXPECT_NE(version, nullptr);
    // The string was allocated for the caller, who frees it with the COM allocator.
    CoTaskMemFree(version);
    EXPECT_EQ(view->PostWebMessageAsJson(L"{}"), S_OK);
    view->Release();
}

TEST(FakeWebView2, RefusesABackgroundThatIsNeitherOpaqueNorTransparent) {
    StandIn stand_in;
    ASSERT_NE(stand_in.environment(), nullptr);
    ASSERT_EQ(stand_in.create_controller(), S_OK);
    Ref<ICoreWebView2Controller2> controller2;
    ASSERT_EQ(stand_in.controller()->QueryInterface(IID_ICoreWebView2Controller2,
                                                    reinterpret_cast<void**>(controller2.put())),
              S_OK);
    Ref<ICoreWebView2Environment10> environment10;
    ASSERT_EQ(stand_in.environment()->QueryInterface(IID_ICoreWebView2Environment10,
                                                     reinterpret_cast<void**>(environment10.put())),
              S_OK);
    struct Row {
        BYTE alpha;
        HRESULT expected;
    };
    // 1 and 254 sit right beside the two accepted values. The order counts as well: alpha 0 is
    // accepted first, so the three refused rows must leave a valid earlier colour in place before
    // 255 replaces it.
    for (const Row row : {Row{0, S_OK}, Row{1, E_INVALIDARG}, Row{128, E_INVALIDARG},
                          Row{254, E_INVALIDARG}, Row{255, S_OK}}) {
        SCOPED_TRACE(static_cast<int>(row.alpha));
        const COREWEBVIEW2_COLOR colour{row.alpha, 13, 13, 13};
        EXPECT_EQ(controller2->put_DefaultBackgroundColor(colour), row.expected);
        COREWEBVIEW2_COLOR now{};
        ASSERT_EQ(controller2->get_DefaultBackgroundColor(&now), S_OK);
        if (row.expected == S_OK)
            EXPECT_EQ(now.A, row.alpha);
        else
            EXPECT_TRUE(now.A == 0 || now.A == 255) << "a refused colour was kept";
        // The controller options refuse the same colours.
        Ref<ICoreWebView2ControllerOptions> options;
        // Fresh options for each row, so no row sees a colour set by an earlier one.
        ASSERT_EQ(environment10->CreateCoreWebView2ControllerOptions(options.put()), S_OK);
        Ref<ICoreWebView2ControllerOptions3> options3;
        ASSERT_EQ(options->QueryInterface(IID_ICoreWebView2ControllerOptions3,
                                          reinterpret_cast<void**>(options3.put())),
                  S_OK);
        EXPECT_EQ(options3->put_DefaultBackgroundColor(colour), row.expected);
    }
}

TEST(FakeWebView2, TakesTheFirstBackgroundFromTheVariableBeforeTheOptions) {
    const COREWEBVIEW2_COLOR dark{255, 13, 13, 13};
    struct Row {
        const char* name;
        const wchar_t* variable; // null: not set
        bool old_runtime;
        COREWEBVIEW2_COLOR expected;
    };
    // Every row also passes `dark` through the options, so `dark` as a result means the variable
    // was absent or ignored. The digits read as AARRGGBB: FF112233 gives alpha 255, while 112233
    // is 00112233 and gives alpha 0. On the older runtime the options cannot carry a colour, so
    // FF0D0D0D, which equals `dark` (0D is 13), can only have come from the variable.
    const Row rows[] = {
        {"options alone", nullptr, false, dark},
        {"the variable overrides the options", L"FF112233", false, {255, 0x11, 0x22, 0x33}},
        {"with 0x", L"0xFF112233", false, {255, 0x11, 0x22, 0x33}},
        {"six digits are transparent", L"112233", false, {0, 0x11, 0x22, 0x33}},
        {"not a number sets nothing", L"dark", false, dark},
        {"an older runtime: the variable", L"FF0D0D0D", true, dark},
        {"an older runtime without it: white", nullptr, true, {255, 255, 255, 255}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Empty unless the row needs it. Both variables are set before the StandIn is constructed,
        // so they are in place when the library is loaded and the controller created, and they are
        // destroyed after it at the end of the row.
        std::optional<ScopedVariable> variable;
        if (row.variable != nullptr)
            variable.emplace(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", row.variable);
        std::optional<ScopedVariable> old;
        if (row.old_runtime)
            old.emplace(L"ZR_FAKE_WEBVIEW2_WITHOUT", L"ICoreWebView2ControllerOptions3");
        StandIn stand_in;
        ASSERT_NE(stand_in.environment(), nullptr);
        ASSERT_EQ(stand_in.create_controller(&dark), S_OK);
        Ref<ICoreWebView2Controller2> controller2;
        ASSERT_EQ(stand_in.controller()->QueryInterface(
                      IID_ICoreWebView2Controller2, reinterpret_cast<void**>(controller2.put())),
                  S_OK);
        COREWEBVIEW2_COLOR first{};
        ASSERT_EQ(controller2->get_DefaultBackgroundColor(&first), S_OK);
        EXPECT_EQ(first.A, row.expected.A);
        EXPECT_EQ(first.R, row.expected.R);
        EXPECT_EQ(first.G, row.expected.G);
        EXPECT_EQ(first.B, row.expected.B);
    }
}

TEST(FakeWebView2, HasNoEarlyBackgroundOptionWhenPlayingAnOlderRuntime) {
    // Names the one interface to be withheld, and has to be set before the StandIn is made.
    ScopedVariable old(L"ZR_FAKE_WEBVIEW2_WITHOUT", L"ICoreWebView2ControllerOptions3");
    StandIn stand_in;
    ASSERT_NE(stand_in.environment(), nullptr);
    Ref<ICoreWebView2Environment10> environment10;
    ASSERT_EQ(stand_in.environment()->QueryInterface(IID_ICoreWebView2Environment10,
                                                     reinterpret_cast<void**>(environment10.put())),
              S_OK);
    Ref<ICoreWebView2ControllerOptions> options;
    ASSERT_EQ(environment10->CreateCoreWebView2ControllerOptions(options.put()), S_OK);
    Ref<ICoreWebView2ControllerOptions3> options3;
    EXPECT_EQ(options->QueryInterface(IID_ICoreWebView2ControllerOptions3,
                                      reinterpret_cast<void**>(options3.put())),
              E_NOINTERFACE);
    EXPECT_FALSE(options3);
    // The older interface is still answered, which shows that only the named one is withheld and
    // not the options as a whole.
    Ref<ICoreWebView2ControllerOptions2> options2;
    EXPECT_EQ(options->QueryInterface(IID_ICoreWebView2ControllerOptions2,
                                      reinterpret_cast<void**>(options2.put())),
              S_OK);
}

// Run in a prefix of its own at 120 DPI (run-at-dpi): it writes the user's text size.
TEST(FakeWebView2AtDisplayScale, ScalesByTheMonitorTimesTheTextSizeWhileItDetects) {
    // A percentage: 150 makes a text factor of 1.5.
    DWORD text = 150;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility",
                              L"TextScaleFactor", REG_DWORD, &text, sizeof text),
              ERROR_SUCCESS);
    // The window is per-monitor aware, as the installer's is by its manifest, so that it
    // sees the monitor's DPI.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    int changes = 0;
    // Declared before the StandIn so that it is destroyed after it; the controller holds this
    // stack object as a registered handler.
    Handler<ICoreWebView2RasterizationScaleChangedEventHandler, ICoreWebView2Controller*, IUnknown*>
        changed(IID_ICoreWebView2RasterizationScaleChangedEventHandler,
                [&](ICoreWebView2Controller*, IUnknown*) {
                    ++changes;
                    return S_OK;
                });
    EventRegistrationToken token{};
    // Read as soon as the controller exists, the runtime answers 1.0 (WebView2Feedback #5329);
    // its detection follows, with the event.
    double first_scale = 0;
    // Runs inside the creation's completion handler, before further messages are pumped, so it
    // subscribes ahead of the first event. An ASSERT_ here leaves only the lambda; `first_scale`
    // would then stay 0 and fail the check for 1.0 below.
    auto on_created = [&](ICoreWebView2Controller* controller) {
        Ref<ICoreWebView2Controller3> controller3;
        controller->QueryInterface(IID_ICoreWebView2Controller3,
                                   reinterpret_cast<void**>(controller3.put()));
        ASSERT_TRUE(controller3);
        controller3->get_RasterizationScale(&first_scale);
        controller3->add_RasterizationScaleChanged(&changed, &token);
    };
    StandIn stand_in;
    ASSERT_NE(stand_in.environment(), nullptr);
    ASSERT_EQ(stand_in.create_controller(nullptr, on_created), S_OK);
    EXPECT_EQ(first_scale, 1.0);
    Ref<ICoreWebView2Controller3> controller3;
    ASSERT_EQ(stand_in.controller()->QueryInterface(IID_ICoreWebView2Controller3,
                                                    reinterpret_cast<void**>(controller3.put())),
              S_OK);
    double scale = 0;
    BOOL detecting = FALSE;
    ASSERT_EQ(controller3->get_ShouldDetectMonitorScaleChanges(&detecting), S_OK);
    EXPECT_TRUE(detecting);
    ASSERT_EQ(GetDpiForWindow(stand_in.window()), 120u)
        << "this test needs a prefix at 120 DPI (run-at-dpi)";
    ASSERT_TRUE(pump_until([&] { return changes == 1; }));
    ASSERT_EQ(controller3->get_RasterizationScale(&scale), S_OK);
    // 120 DPI over the standard 96 is 1.25, times the text factor 1.5 gives 1.875.
    EXPECT_DOUBLE_EQ(scale, 1.25 * 1.5);

    // Detection off: the scale stays, and is the host's to set; a put raises no event.
    ASSERT_EQ(controller3->put_ShouldDetectMonitorScaleChanges(FALSE), S_OK);
    ASSERT_EQ(controller3->get_RasterizationScale(&scale), S_OK);
    EXPECT_DOUBLE_EQ(scale, 1.25 * 1.5);
    // Differs from the detected 1.875, so turning detection on again has a real change to report.
    ASSERT_EQ(controller3->put_RasterizationScale(1.25), S_OK);
    ASSERT_EQ(controller3->get_RasterizationScale(&scale), S_OK);
    EXPECT_EQ(scale, 1.25);
    EXPECT_EQ(controller3->put_RasterizationScale(0.0), E_INVALIDARG);
    EXPECT_EQ(controller3->put_RasterizationScale(-1.0), E_INVALIDARG);

    // On again: the runtime follows the monitor and the text size once more.
    ASSERT_EQ(controller3->put_ShouldDetectMonitorScaleChanges(TRUE), S_OK);
    // The second event is the move from the host's 1.25 back to 1.875; the put itself must not
    // have been counted.
    ASSERT_TRUE(pump_until([&] { return changes == 2; }));
    ASSERT_EQ(controller3->get_RasterizationScale(&scale), S_OK);
    EXPECT_DOUBLE_EQ(scale, 1.25 * 1.5);
    EXPECT_EQ(controller3->remove_RasterizationScaleChanged(token), S_OK);
}

TEST(FakeWebView2, ReadsCustomSchemeUrisAsTheRuntimeNormalizesThem) {
    struct Row {
        const wchar_t* asked;
        const wchar_t* seen;
    };
    // Scheme and host are lowered, while user, path and query keep their case. The fragment is
    // dropped and the query stays. Dot segments are resolved and cannot climb above the root, so
    // /../../index.html ends as /index.html. Escapes of unreserved characters are decoded (%69 is
    // i, %2E is a dot); others stay escaped with upper-case digits, so %2f becomes %2F and does
    // not turn into a path separator. Raw non-ASCII letters pass unchanged.
    const Row rows[] = {
        {L"zr://localhost/index.html", L"zr://localhost/index.html"},
        {L"ZR://LocalHost/index.html", L"zr://localhost/index.html"},
        {L"zr://localhost/Index.html", L"zr://localhost/Index.html"}, // the path keeps its case
        {L"zr://localhost/index.html#settings", L"zr://localhost/index.html"},
        {L"zr://localhost/index.html?v=1#x", L"zr://localhost/index.html?v=1"},
        {L"zr://localhost/assets/../index.html", L"zr://localhost/index.html"},
        {L"zr://localhost/./assets/./a.js", L"zr://localhost/assets/a.js"},
        {L"zr://localhost/../../index.html", L"zr://localhost/index.html"},
        {L"zr://localhost/%69ndex%2Ehtml", L"zr://localhost/index.html"},
        {L"zr://localhost/a%2fb%3f", L"zr://localhost/a%2Fb%3F"},
        {L"zr://localhost/%d1%84", L"zr://localhost/%D1%84"},
        {L"zr://localhost/\x0444\x0430\x0439\x043b", L"zr://localhost/\x0444\x0430\x0439\x043b"},
        {L"zr://LOCALHOST", L"zr://localhost"}, // no "/" added: that is the scheme's rule
        {L"zr://User@LOCALHOST:80/x", L"zr://User@localhost:80/x"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zr::fake::normalize_uri(row.asked), row.seen);

    struct Glob {
        const wchar_t* pattern;
        const wchar_t* uri;
        bool matches;
    };
    // A star matches any run of characters, slashes included. A question mark takes exactly one,
    // so ?ndex.html matches index.html but not ndex.html. A backslash makes the next character
    // literal: the pattern a\* matches a* and not ab. The pattern must cover the whole URI.
    const Glob globs[] = {
        {L"zr://*", L"zr://localhost/index.html", true},
        {L"zr://*", L"https://localhost/index.html", false},
        {L"*", L"zr://localhost/", true},
        {L"zr://localhost/?ndex.html", L"zr://localhost/index.html", true},
        {L"zr://localhost/?ndex.html", L"zr://localhost/ndex.html", false},
        {L"zr://localhost/a\\*", L"zr://localhost/a*", true},
        {L"zr://localhost/a\\*", L"zr://localhost/ab", false},
        {L"zr://localhost/a\\?", L"zr://localhost/a?", true},
        {L"index.html", L"zr://localhost/index.html", false}, // no partial matches
    };
    for (const auto& glob : globs)
        EXPECT_EQ(zr::fake::glob_match(glob.pattern, glob.uri), glob.matches)
            << glob.pattern << " " << glob.uri;
}

} // namespace

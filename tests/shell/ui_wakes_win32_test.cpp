// The UI thread's wakes (UiWakes) in a real message loop, run as the Windows shell runs its own:
// each wake runs once and none before its delay, whether it was posted before the window
// existed, while it did or with no window at all, from the UI thread or from others. Each case
// runs on a thread of its own, which starts without a message queue as the shell's thread does.

#include "shell/ui_wakes_win32.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zr::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The system's timers count in ticks of up to 16 ms: one may fire up to that much before the
// millisecond its delay names.
constexpr auto k_tick = 16ms;
// Keeps a broken run from hanging; never the condition itself.
constexpr auto k_guard = 20s;

constexpr wchar_t k_class[] = L"ZrUiWakesTestWindow";

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* wakes = reinterpret_cast<UiWakes*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (wakes != nullptr && wakes->handle_window_message(window, message, wparam))
        return 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window whose procedure hands its messages to `wakes` first, as the shell's
// window does, known to `wakes` from its creation on.
class Window {
public:
    explicit Window(UiWakes& wakes) : m_wakes(wakes) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = k_class;
        RegisterClassExW(&window_class); // fails harmlessly once the class exists
        m_window = CreateWindowExW(0, k_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&wakes));
        wakes.set_window(m_window);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        m_wakes.set_window(nullptr);
        DestroyWindow(m_window);
    }
    HWND handle() const { return m_window; }

private:
    UiWakes& m_wakes;
    HWND m_window{nullptr};
};

// Runs the thread's message loop as the shell does until `runs` holds `wanted` entries.
void pump_until(UiWakes& wakes, const std::vector<Clock::time_point>& runs, std::size_t wanted) {
    const auto deadline = Clock::now() + k_guard;
    while (runs.size() < wanted && Clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!wakes.handle_thread_message(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        if (runs.size() < wanted)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

enum class WindowIs { Absent, MadeAfterThePost, ThereBefore };

struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    WindowIs window;
};

class OneWake : public ::testing::TestWithParam<Case> {};

TEST_P(OneWake, RunsOnceAndNotBeforeItsDelay) {
    const Case c = GetParam();
    std::thread([&] {
        std::vector<Clock::time_point> runs;
        UiWakes wakes([&] { runs.push_back(Clock::now()); });
        std::optional<Window> window;
        if (c.window == WindowIs::ThereBefore)
            window.emplace(wakes);
        // A process's first window takes its time (the display driver starts): one that is not
        // the wakes' comes first, so that the window made after the post comes within its delay.
        if (c.window == WindowIs::MadeAfterThePost)
            DestroyWindow(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          GetModuleHandleW(nullptr), nullptr));
        const auto posted = Clock::now();
        wakes.wake(c.delay);
        // The shell posts before it makes its window and runs its loop only then.
        if (c.window == WindowIs::MadeAfterThePost)
            window.emplace(wakes);
        pump_until(wakes, runs, 1);
        ASSERT_EQ(runs.size(), 1U) << "the wake never ran";
        const auto earliest = c.delay > k_tick ? c.delay - k_tick : 0ms;
        const auto after =
            std::chrono::duration_cast<std::chrono::milliseconds>(runs.front() - posted);
        EXPECT_GE(after, earliest) << "ran " << after.count() << " ms after it was posted";
    }).join();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, OneWake,
    ::testing::Values(Case{"AtOnceWithoutAWindow", 0ms, WindowIs::Absent},
                      Case{"AtOnceBeforeTheWindow", 0ms, WindowIs::MadeAfterThePost},
                      Case{"AtOnceToTheWindow", 0ms, WindowIs::ThereBefore},
                      Case{"DelayedWithoutAWindow", 300ms, WindowIs::Absent},
                      Case{"DelayedBeforeTheWindow", 300ms, WindowIs::MadeAfterThePost},
                      Case{"DelayedToTheWindow", 300ms, WindowIs::ThereBefore}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// Wakes from other threads while the window comes into being: every one of them runs once.
TEST(UiWakes, WakesFromOtherThreadsEachRunOnceWhileTheWindowComes) {
    std::thread([] {
        constexpr int k_threads = 4;
        constexpr int k_wakes_each = 25;
        std::vector<Clock::time_point> runs;
        UiWakes wakes([&] { runs.push_back(Clock::now()); });
        std::atomic<bool> go{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < k_threads; ++t) {
            senders.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < k_wakes_each; ++i)
                    wakes.wake(std::chrono::milliseconds((i % 3) * 20));
            });
        }
        go = true;
        Window window(wakes);
        for (auto& sender : senders)
            sender.join();
        pump_until(wakes, runs, k_threads * k_wakes_each);
        EXPECT_EQ(runs.size(), static_cast<std::size_t>(k_threads * k_wakes_each));
    }).join();
}

} // namespace
} // namespace zr::shell

#pragma once

// The hop onto a Win32 UI thread that the Windows shell's Toolkit::wake makes: each wake has the
// thread's message loop call `run` once, no earlier than its delay. A wake is posted to the
// window once there is one and to the thread's queue before; its delay is kept by a timer of the
// window, or of the thread when no window is there as the loop takes the wake.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <utility>

namespace zr::shell {

class UiWakes {
public:
    // Made on the UI thread, whose message loop runs `run`.
    explicit UiWakes(std::function<void()> run);
    UiWakes(const UiWakes&) = delete;
    UiWakes& operator=(const UiWakes&) = delete;

    // Any thread.
    void wake(std::chrono::milliseconds delay);

    // UI thread: the window from its first message on, nullptr once it is destroyed.
    void set_window(HWND window) { m_window.store(window); }

    // UI thread, for each message the loop takes off the queue: whether it was a wake or the
    // timer of one, which it has then handled.
    bool handle_thread_message(const MSG& message);
    // UI thread, in the procedure of the window: the same for a message of the window.
    bool handle_window_message(HWND window, UINT message, WPARAM wparam);

private:
    // A wake taken off the queue, with its delay in milliseconds.
    void take(WPARAM delay);

    std::function<void()> m_run;
    const DWORD m_thread{GetCurrentThreadId()};
    std::atomic<HWND> m_window{nullptr};
    // UI thread only: the next id of a timer of the window, and the ids the system gave the
    // timers of the thread.
    UINT_PTR m_next_timer{1};
    std::set<UINT_PTR> m_thread_timers;
};

} // namespace zr::shell

#include "shell/ui_wakes_win32.h"

#include <algorithm>
#include <utility>

namespace zr::shell {
namespace {

// A posted wake: wParam holds the delay in milliseconds (0: run at once).
constexpr UINT k_wake_message = WM_APP + 1;

} // namespace

UiWakes::UiWakes(std::function<void()> run) : m_run(std::move(run)) {
    // A thread has a message queue only from its first call that needs one: until then a wake
    // posted to it would be lost.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

void UiWakes::wake(std::chrono::milliseconds delay) {
    // A timer can only be set by the thread that owns it: the delay travels in the message.
    auto milliseconds =
        static_cast<WPARAM>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
    if (HWND window = m_window.load(); window != nullptr)
        PostMessageW(window, k_wake_message, milliseconds, 0);
    else
        PostThreadMessageW(m_thread, k_wake_message, milliseconds, 0);
}

void UiWakes::take(WPARAM delay) {
    if (delay == 0) {
        m_run();
        return;
    }
    // Posted to the thread before the window existed, a wake may find one here by now.
    if (HWND window = m_window.load(); window != nullptr) {
        SetTimer(window, m_next_timer++, static_cast<UINT>(delay), nullptr);
        return;
    }
    if (UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(delay), nullptr); timer != 0)
        m_thread_timers.insert(timer);
}

bool UiWakes::handle_thread_message(const MSG& message) {
    if (message.hwnd != nullptr)
        return false;
    if (message.message == k_wake_message) {
        take(message.wParam);
        return true;
    }
    // Only the thread's timers set above: any other belongs to someone else.
    if (message.message == WM_TIMER && m_thread_timers.erase(message.wParam) == 1) {
        KillTimer(nullptr, message.wParam);
        m_run();
        return true;
    }
    return false;
}

bool UiWakes::handle_window_message(HWND window, UINT message, WPARAM wparam) {
    if (message == k_wake_message) {
        take(wparam);
        return true;
    }
    // The window has no timers but these.
    if (message == WM_TIMER) {
        KillTimer(window, wparam);
        m_run();
        return true;
    }
    return false;
}

} // namespace zr::shell

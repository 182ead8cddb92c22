#include "shell/window_win32.h"

#include "platform/text_win32.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace zr::shell::win32 {

namespace {

using platform::win32::from_wide;
using platform::win32::to_wide;

constexpr wchar_t k_window_class[] = L"ZarnithRemakeSetupWindow";
constexpr WORD k_icon_group = 32512;

// The effective DPI of `monitor`; 96 where the system gives none.
UINT dpi_of(HMONITOR monitor) {
    UINT dpi_x = 96, dpi_y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)))
        dpi_x = 96;
    return dpi_x;
}

std::optional<Monitor> monitor_of(HMONITOR monitor) {
    if (monitor == nullptr)
        return std::nullopt;
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info))
        return std::nullopt;
    const RECT& area = info.rcMonitor;
    return Monitor{from_wide(info.szDevice),
                   {area.left, area.top},
                   {area.right - area.left, area.bottom - area.top},
                   scale_of(dpi_of(monitor))};
}

tl::unexpected<WindowRefusal> refused(WindowRefusal::Step step) {
    return tl::unexpected<WindowRefusal>(WindowRefusal{step, HRESULT_FROM_WIN32(GetLastError())});
}

} // namespace

tl::expected<HWND, WindowRefusal> open_window(const WindowSettings& settings, WNDPROC procedure,
                                              void* creator, WindowClassResources& resources) {
    HINSTANCE instance = GetModuleHandleW(nullptr);

    // The monitor under the pointer, where the player started the installer from.
    POINT cursor{};
    GetCursorPos(&cursor);
    HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    const UINT dpi_x = dpi_of(monitor);
    const int dpi = static_cast<int>(dpi_x);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);

    // The class brush paints the window dark before any web content exists.
    const auto& colour = settings.background;
    resources.background.reset(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));
    // The icon group's own images at the monitor's sizes; the 32-pixel one at 96 DPI.
    // (LoadIconWithScaleDown would scale better between sizes, but mingw-w64's comctl32
    // import library lacks it; at 100 %, 150 % and 200 % the group holds the exact sizes.)
    auto icon_at = [&](int metric_x, int metric_y) {
        return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(k_icon_group), IMAGE_ICON,
                                             GetSystemMetricsForDpi(metric_x, dpi_x),
                                             GetSystemMetricsForDpi(metric_y, dpi_x),
                                             LR_DEFAULTCOLOR));
    };
    resources.icon.reset(icon_at(SM_CXICON, SM_CYICON));
    resources.small_icon.reset(icon_at(SM_CXSMICON, SM_CYSMICON));

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = resources.background.get();
    window_class.hIcon = resources.icon.get();
    window_class.hIconSm = resources.small_icon.get();
    window_class.lpszClassName = k_window_class;
    if (RegisterClassExW(&window_class) == 0)
        return refused(WindowRefusal::Step::RegisterClass);

    // The client area is the whole window (the shell answers WM_NCCALCSIZE so), so these are
    // its physical pixels.
    int width = MulDiv(settings.width, dpi, 96);
    int height = MulDiv(settings.height, dpi, 96);
    const RECT& work = info.rcWork;
    int x = work.left + (work.right - work.left - width) / 2;
    int y = work.top + (work.bottom - work.top - height) / 2;
    // A caption without a frame keeps the system's shadow and minimise animation; no
    // WS_THICKFRAME (not resizable) and no WS_MAXIMIZEBOX (not maximizable).
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (settings.resizable)
        style |= WS_THICKFRAME;
    if (settings.maximizable)
        style |= WS_MAXIMIZEBOX;
    HWND window = CreateWindowExW(0, k_window_class, to_wide(settings.title).c_str(), style, x, y,
                                  width, height, nullptr, nullptr, instance, creator);
    if (window == nullptr)
        return refused(WindowRefusal::Step::CreateWindow);
    const MARGINS shadow{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(window, &shadow);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetForegroundWindow(window);
    return window;
}

void unregister_window_class() {
    UnregisterClassW(k_window_class, GetModuleHandleW(nullptr));
}

void start_moving(HWND window) {
    int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
    if ((GetAsyncKeyState(button) & 0x8000) == 0)
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    ReleaseCapture();
    PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

std::string window_title(HWND window) {
    int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return from_wide(text);
}

bool apps_prefer_dark_theme() {
    DWORD light = 1;
    DWORD size = sizeof light;
    // The apps' setting (0 = dark); without it Windows shows apps light.
    if (RegGetValueW(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return false;
    return light == 0;
}

WindowState window_state(HWND window) {
    auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    auto extended = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    return {
        .fullscreen = false,
        .minimized = IsIconic(window) != FALSE,
        .maximized = IsZoomed(window) != FALSE,
        .focused = GetForegroundWindow() == window,
        .decorated = false,
        .resizable = (style & WS_THICKFRAME) != 0,
        .closable = (style & WS_SYSMENU) != 0,
        .visible = IsWindowVisible(window) != FALSE,
        .enabled = IsWindowEnabled(window) != FALSE,
        .always_on_top = (extended & WS_EX_TOPMOST) != 0,
    };
}

// Windows scales by steps of 25 %.
double scale_of(UINT dpi) {
    return dpi / 96.0;
}

double window_scale(HWND window) {
    return scale_of(GetDpiForWindow(window));
}

Position client_position(HWND window) {
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return {origin.x, origin.y};
}

Position frame_position(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    return {frame.left, frame.top};
}

Size client_size(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return {client.right - client.left, client.bottom - client.top};
}

Size frame_size(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

Position cursor_position() {
    POINT cursor{};
    GetCursorPos(&cursor);
    return {cursor.x, cursor.y};
}

std::optional<Monitor> monitor_of_window(HWND window) {
    return monitor_of(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

std::optional<Monitor> primary_monitor() {
    return monitor_of(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::vector<Monitor> all_monitors() {
    std::vector<Monitor> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            if (auto found = monitor_of(monitor))
                reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*found);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::optional<Monitor> monitor_at(Position point) {
    return monitor_of(MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL));
}

} // namespace zr::shell::win32

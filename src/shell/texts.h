#pragma once

// Every text the shell gives, in one place: the answers to the page's shell operations (both
// toolkits share them through the shell core), and each toolkit's reasons why the window could
// not run, which start-up prints after its lead-in. Each is made once, where its failure
// happens; a toolkit's own reason (an HRESULT's text, say) follows a lead-in ending in ": ".

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zr::shell {

namespace detail {
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts)
        text.append(part);
    return text;
}
} // namespace detail

// The shell operations' arguments, OPERATION being "area.operation".
inline std::string missing_argument(std::string_view operation, std::string_view key) {
    return detail::joined({operation, ": missing argument ", key});
}
inline std::string arguments_too_deep(std::string_view operation, std::size_t levels) {
    return detail::joined(
        {operation, ": the arguments are nested deeper than ", std::to_string(levels), " levels"});
}
inline std::string not_a_non_empty_text(std::string_view operation, std::string_view key) {
    return detail::joined({operation, ": argument ", key, " must be a non-empty text"});
}
inline constexpr std::string_view k_point_not_numbers =
    "window.monitor_from_point: x and y must be numbers";

// Operations the page may call that this installer does not offer.
inline std::string not_supported(std::string_view operation) {
    return detail::joined({operation, " is not supported by this installer"});
}
inline std::string not_available(std::string_view area, std::string_view operation) {
    return detail::joined({area, ".", operation, " is not available on this system"});
}
inline std::string developer_tools_off(std::string_view operation) {
    return detail::joined({"webview.", operation, " is not available: developer tools are off"});
}

// A page request for something that is not the installer's page.
inline std::string no_page_file(std::string_view uri) {
    return detail::joined({"no page file for ", uri});
}

// The path operations: "path.OPERATION: WHAT", WHAT one of those below or the system's reason.
inline std::string path_failure(std::string_view operation, std::string_view what) {
    return detail::joined({"path.", operation, ": ", what});
}
inline constexpr std::string_view k_paths_not_texts = "paths must be a list of texts";
inline constexpr std::string_view k_directory_not_text = "directory must be text";
inline std::string no_known_folder(std::string_view name) {
    return detail::joined({"no known folder ", name});
}
inline constexpr std::string_view k_path_not_text = "path must be text";
inline constexpr std::string_view k_no_parent = "the path has no parent";
inline constexpr std::string_view k_no_name = "the path has no name";
inline constexpr std::string_view k_no_extension = "the path has no extension";
inline constexpr std::string_view k_no_such_operation = "no such operation";

// A call from a document other than the page's, which the core refuses on every toolkit.
inline constexpr std::string_view k_page_only = "calls are accepted from the installer's page only";
// A page message that is not text, which the GTK shell refuses before the core sees it.
inline constexpr std::string_view k_message_not_text = "malformed bridge message: not text";

// The page's web process ended again after the reloads the shell allows it within a period:
// the reason on standard error, and the notice the player sees before the run ends. ENGINE
// names the web engine as the player may know it (a name that Russian does not decline).
inline std::string page_keeps_ending(std::size_t reloads, long long seconds) {
    return detail::joined({"the page's web process ended again after ", std::to_string(reloads),
                           " reloads within ", std::to_string(seconds), " seconds"});
}
inline std::string page_keeps_ending_notice(std::string_view engine) {
    return detail::joined(
        {"Установщик не может показать свою страницу: процесс веб-движка ", engine,
         ", который её отображает, раз за разом завершается с ошибкой.\n\nЗапустите установщик "
         "ещё раз. Если ошибка повторится, перезагрузите компьютер или переустановите ",
         engine, "."});
}

// Why the GTK window could not run.
inline constexpr std::string_view k_no_display = "cannot open the display";
inline constexpr std::string_view k_icon_unreadable = "the window icon is not a readable PNG image";
inline constexpr std::string_view k_no_web_context = "cannot create the web view's context";
inline constexpr std::string_view k_no_message_handler =
    "cannot register the page's message handler";
inline constexpr std::string_view k_no_web_view = "cannot create the web view";

// Why the WebView2 window could not run: the lead-ins go before the HRESULT's text.
inline constexpr std::string_view k_com_not_started = "cannot start COM on the window's thread: ";
inline constexpr std::string_view k_runtime_not_installed =
    "the Microsoft Edge WebView2 runtime is not installed: ";
inline constexpr std::string_view k_no_local_data_folder =
    "the user has no local application data folder for the web view's data";
inline std::string data_folder_failure(std::string_view folder, std::string_view reason) {
    return detail::joined({"cannot create the web view's data folder ", folder, ": ", reason});
}
inline constexpr std::string_view k_no_window_class = "cannot register the window class: ";
inline constexpr std::string_view k_no_window = "cannot create the window: ";
inline constexpr std::string_view k_runtime_not_started = "cannot start the WebView2 runtime: ";
inline constexpr std::string_view k_no_environment = "cannot create the WebView2 environment: ";
inline constexpr std::string_view k_web_view_not_created = "cannot create the web view: ";
inline constexpr std::string_view k_web_view_unreachable = "cannot reach the web view: ";
inline constexpr std::string_view k_script_not_added = "cannot add the page's bridge script: ";
inline std::string page_not_loaded(std::string_view start, std::string_view reason) {
    return detail::joined({"cannot load the page ", start, ": ", reason});
}
inline constexpr std::string_view k_settings_unreachable = "cannot reach the web view's settings: ";
inline constexpr std::string_view k_settings_missing =
    "the WebView2 runtime lacks the settings the installer needs "
    "(ICoreWebView2Settings3, 5 and 6)";
inline std::string watch_failure(std::string_view what, std::string_view reason) {
    return detail::joined({"cannot watch the web view's ", what, ": ", reason});
}
inline constexpr std::string_view k_context_menu_missing =
    "the WebView2 runtime lacks the context menu the installer needs (ICoreWebView2_11)";
inline constexpr std::string_view k_scale_control_missing =
    "the WebView2 runtime lacks the scale control the installer needs (ICoreWebView2Controller3)";
inline constexpr std::string_view k_other_users_desktop =
    "the installer runs elevated as another user than the desktop's, and the WebView2 runtime "
    "runs as the desktop's user, who cannot use this user's data folder";
inline constexpr std::string_view k_browser_ended =
    "the WebView2 browser process ended while the window was open";

// What the player reads when the window cannot come up or cannot go on: one system message
// box, in Russian like every text the player sees, saying what happened and what to do. (The
// reasons above go to standard error, which a program started from Explorer does not have.)
// CODE is the failure's HRESULT as "0x80004005", or empty where there is none.
inline constexpr std::string_view k_runtime_download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
namespace detail {
inline std::string code_note(std::string_view code) {
    return code.empty() ? std::string() : joined({" (код ошибки ", code, ")"});
}
} // namespace detail
inline std::string runtime_missing_notice() {
    return detail::joined({"Для работы установщика нужна среда выполнения Microsoft Edge WebView2, "
                           "но она не установлена.\n\nЕё можно загрузить со страницы ",
                           k_runtime_download_page});
}
inline std::string runtime_broken_notice(std::string_view code) {
    return detail::joined({"Среда выполнения Microsoft Edge WebView2 установлена, но не "
                           "запускается",
                           detail::code_note(code), ".\n\nПереустановите её со страницы ",
                           k_runtime_download_page, " и запустите установщик снова."});
}
inline std::string runtime_stopped_notice() {
    return detail::joined({"Среда выполнения Microsoft Edge WebView2 неожиданно завершила работу, "
                           "и установщик не может продолжить.\n\nЗапустите установщик снова. "
                           "Если это повторится, переустановите среду выполнения со страницы ",
                           k_runtime_download_page, "."});
}
inline std::string data_folder_notice(std::string_view folder, std::string_view code) {
    return detail::joined({"Установщику не удалось создать или открыть папку для данных среды "
                           "выполнения Microsoft Edge WebView2",
                           detail::code_note(code), ":\n\n", folder,
                           "\n\nПроверьте, что на её месте нет файла с тем же именем и что у "
                           "вашей учётной записи есть право на запись в эту папку, затем "
                           "запустите установщик снова."});
}
inline std::string data_folder_in_use_notice(std::string_view folder, std::string_view code) {
    return detail::joined({"Папку для данных среды выполнения Microsoft Edge WebView2\n\n", folder,
                           "\n\nсейчас занимает другая копия установщика, запущенная с другими "
                           "настройками",
                           detail::code_note(code),
                           ".\n\nЗакройте другие окна установщика и запустите его снова."});
}
inline std::string no_local_data_notice() {
    return "У вашей учётной записи не найдена папка локальных данных приложений (AppData\\Local), "
           "а в ней установщик хранит данные среды выполнения Microsoft Edge WebView2.\n\n"
           "Войдите в Windows под своей учётной записью и запустите установщик снова.";
}
// The shell's notice of a page whose process keeps ending, with where the runtime comes from.
inline std::string page_keeps_ending_on_windows_notice() {
    return detail::joined({page_keeps_ending_notice("Microsoft Edge WebView2"),
                           "\n\nСреду выполнения Microsoft Edge WebView2 можно загрузить со "
                           "страницы ",
                           k_runtime_download_page, "."});
}
// Elevated as another user than the desktop's: the runtime's processes run as the desktop's
// user and cannot use that other user's data folder.
inline std::string other_users_desktop_notice() {
    return "Установщик запущен от имени администратора с учётной записью другого пользователя. "
           "Окно установщика (среда Microsoft Edge WebView2) работает от имени пользователя, "
           "вошедшего в Windows, и не может открыть данные другой учётной записи.\n\n"
           "Запустите установщик без «Запуск от имени администратора»: права администратора ему "
           "не нужны. Или войдите в Windows под той учётной записью, для которой устанавливаете "
           "игру.";
}
inline std::string window_failed_notice(std::string_view code) {
    return detail::joined({"Не удалось открыть окно установщика", detail::code_note(code),
                           ".\n\nЗапустите установщик снова."});
}

} // namespace zr::shell

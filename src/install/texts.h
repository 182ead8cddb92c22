#pragma once

// Every text the install module puts before the user, in one place. Each is made once, where
// its failure happens, with the system's reason where there is one; callers pass it on
// unchanged.

#include <string>
#include <string_view>

namespace zr::install {

// The install folder's refusals: "недопустимая папка «PATH»: REASON", PATH as the page sent
// it, REASON one of the two below or the system's reason.
inline std::string invalid_folder(std::string_view install_path, std::string_view reason) {
    std::string text = "недопустимая папка «";
    text.append(install_path).append("»: ").append(reason);
    return text;
}
inline constexpr std::string_view k_ends_in_dot_or_space =
    "имя папки не может оканчиваться точкой или пробелом";
inline constexpr std::string_view k_colon_outside_the_drive =
    "двоеточие допустимо только после буквы диска";

// "в папку «FOLDER» уже идёт установка: дождитесь её окончания", FOLDER made absolute.
inline std::string install_running(std::string_view folder) {
    std::string text = "в папку «";
    text.append(folder).append("» уже идёт установка: дождитесь её окончания");
    return text;
}

// Placing the launcher: each step's lead-in before the system's reason.
inline constexpr std::string_view k_folder_not_created = "не удалось создать папку: ";
inline constexpr std::string_view k_file_not_written = "не удалось записать файл: ";
inline constexpr std::string_view k_launcher_in_use = "закройте лаунчер и повторите: ";
inline constexpr std::string_view k_file_not_placed = "не удалось установить файл: ";

// Starting the launcher: the lead-in before the system's reason.
inline constexpr std::string_view k_launcher_not_started = "не удалось запустить лаунчер: ";

} // namespace zr::install

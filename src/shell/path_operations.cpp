#include "shell/path_operations.h"

#include "platform/known_folders.h"
#include "platform/path.h"
#include "shell/texts.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace zr::shell {
namespace {

using bridge::Answer;
using bridge::Json;
namespace fs = std::filesystem;

const Json* object_of(const bridge::Arguments& arguments) {
    const auto* json = std::get_if<Json>(&arguments);
    return json && json->is_object() ? json : nullptr;
}

// A text member, or nullopt when it is missing or not text.
std::optional<std::string> text(const bridge::Arguments& arguments, const char* key) {
    const Json* json = object_of(arguments);
    if (!json || !json->contains(key) || !(*json)[key].is_string())
        return std::nullopt;
    return (*json)[key].get<std::string>();
}

// A list-of-texts member, or nullopt.
std::optional<std::vector<std::string>> texts(const bridge::Arguments& arguments, const char* key) {
    const Json* json = object_of(arguments);
    if (!json || !json->contains(key) || !(*json)[key].is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : (*json)[key]) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// "a/b/" names the same thing as "a/b"; the root stays the root.
fs::path without_trailing_slashes(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string normal(const fs::path& path) {
    auto text = path.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text.empty() ? "." : text;
}

Answer failure(std::string_view operation, std::string_view what) {
    return Answer::failure(path_failure(operation, what));
}

} // namespace

std::optional<std::string> system_known_folder(std::string_view name) {
    using platform::UserFolder;
    static constexpr std::pair<std::string_view, UserFolder> user_folders[] = {
        {"document", UserFolder::Documents}, {"download", UserFolder::Downloads},
        {"picture", UserFolder::Pictures},   {"video", UserFolder::Videos},
        {"audio", UserFolder::Music},
    };
    std::optional<fs::path> folder;
    if (name == "home")
        folder = platform::profile_dir();
    else if (name == "data")
        folder = platform::local_app_data();
    else if (name == "config")
        folder = platform::roaming_app_data();
    else if (name == "cache")
        folder = platform::cache_dir();
    else if (name == "temp")
        folder = platform::temp_dir();
    else if (name == "desktop")
        folder = platform::desktop_dir();
    for (auto [known, which] : user_folders) {
        if (name == known)
            folder = platform::user_folder(which);
    }
    if (!folder || folder->empty())
        return std::nullopt;
    return platform::to_text(*folder);
}

Answer path_operation(std::string_view operation, const bridge::Arguments& arguments,
                      const KnownFolders& known_folders, std::string_view identifier) {
    // The envelope's reader refused arguments nested beyond its bound. Every path operation
    // reads its arguments, and an optional member must not be taken for absent.
    if (std::holds_alternative<bridge::NestedTooDeep>(arguments))
        return failure(operation, "the arguments are nested deeper than " +
                                      std::to_string(bridge::k_max_input_depth) + " levels");
    if (operation == "join" || operation == "resolve") {
        auto parts = texts(arguments, "paths");
        if (!parts)
            return failure(operation, k_paths_not_texts);
        fs::path joined;
        if (operation == "resolve") {
            std::error_code error;
            joined = fs::current_path(error);
            if (error)
                return failure(operation, error.message());
        }
        for (const auto& part : *parts)
            joined /= part;
        return Answer::success(normal(joined));
    }
    if (operation == "resolve_directory") {
        auto directory = text(arguments, "directory");
        if (!directory)
            return failure(operation, k_directory_not_text);
        std::optional<std::string> base;
        for (auto [own, under] : {std::pair{"app_data", "data"}, std::pair{"app_config", "config"},
                                  std::pair{"app_cache", "cache"}}) {
            if (*directory == own) {
                base = known_folders(under);
                if (base)
                    base = (fs::path(*base) / identifier).generic_string();
            }
        }
        if (!base)
            base = known_folders(*directory);
        if (!base)
            return failure(operation, no_known_folder(*directory));
        auto below = text(arguments, "path");
        return Answer::success(below ? normal(fs::path(*base) / *below) : normal(*base));
    }

    auto path = text(arguments, "path");
    if (!path)
        return failure(operation, k_path_not_text);
    fs::path trimmed = without_trailing_slashes(*path);
    if (operation == "is_absolute")
        return Answer::success(trimmed.is_absolute());
    if (operation == "normalize")
        return Answer::success(normal(*path));
    if (operation == "dirname") {
        if (!trimmed.has_parent_path() || trimmed == trimmed.root_path())
            return failure(operation, k_no_parent);
        return Answer::success(normal(trimmed.parent_path()));
    }
    if (operation == "basename") {
        auto name = trimmed.filename().generic_string();
        if (name.empty() || trimmed == trimmed.root_path())
            return failure(operation, k_no_name);
        if (auto ext = text(arguments, "ext");
            ext && name.size() > ext->size() &&
            name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
            name.resize(name.size() - ext->size());
        return Answer::success(name);
    }
    if (operation == "extname") {
        auto extension = trimmed.filename().extension().generic_string();
        if (extension.size() < 2)
            return failure(operation, k_no_extension);
        return Answer::success(extension.substr(1));
    }
    return failure(operation, k_no_such_operation);
}

} // namespace zr::shell

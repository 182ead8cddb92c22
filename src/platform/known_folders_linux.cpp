#include "platform/file_ops.h"
#include "platform/known_folders.h"
#include "platform/path.h"

#include <cstdlib>
#include <glib.h>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// The XDG base-directory rules: a variable that is unset, empty or relative counts as unset,
// and the folder falls back to its place in the home folder. GLib answers a relative
// XDG_DATA_HOME or XDG_CONFIG_HOME as it stands (and then reads user-dirs.dirs relative to
// the current folder), so the base folders and the entries of user-dirs.dirs are read here;
// only the home folder and the temporary folder come from GLib (the first falls back to the
// password database, the second to /tmp).

namespace zr::platform {

namespace {

std::optional<std::filesystem::path> folder(const gchar* text) {
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    return std::filesystem::path(text);
}

bool is_absolute(const char* text) {
    return text != nullptr && text[0] == '/';
}

// `variable` when it holds an absolute path, else `fallback` below the home folder.
std::optional<std::filesystem::path> base_folder(const char* variable, std::string_view fallback) {
    if (const char* value = std::getenv(variable); is_absolute(value))
        return std::filesystem::path(value);
    auto home = profile_dir();
    if (!home)
        return std::nullopt;
    return join(*home, fallback);
}

std::string_view trimmed_start(std::string_view text) {
    auto start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The folder that a user-dirs.dirs `text` names under `key` for `home`: the last line
// KEY="$HOME/…" or KEY="/…" counts; any other form is ignored, as GLib ignores it.
std::optional<std::filesystem::path> in_user_dirs(std::string_view text, std::string_view key,
                                                  const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trimmed_start(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with(key))
            continue;
        line = trimmed_start(line.substr(key.size()));
        if (!line.starts_with('='))
            continue;
        line = trimmed_start(line.substr(1));
        if (!line.starts_with('"'))
            continue;
        line.remove_prefix(1);
        auto quote = line.rfind('"');
        if (quote == std::string_view::npos)
            continue;
        std::string value(line.substr(0, quote));
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        if (value.starts_with("$HOME")) {
            std::string below = value.substr(5);
            found = home.native() + (below.empty() || below.starts_with('/') ? below : "/" + below);
        } else if (value.starts_with('/')) {
            found = std::filesystem::path(value);
        }
    }
    return found;
}

// Whether `path` lies in `folder` or is `folder`, judged on their written form with "." and
// ".." taken out.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto inner = path.lexically_normal();
    auto outer = folder.lexically_normal();
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        // A trailing separator of the folder is an empty last component.
        if (o->empty() && std::next(o) == outer.end())
            break;
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Whether this run has more rights than the owner of `home`: root with a user's home, as
// `sudo -E` runs a program.
bool runs_above_the_owner_of(const std::filesystem::path& home) {
    struct stat info {};
    return ::geteuid() == 0 && ::stat(home.c_str(), &info) == 0 && info.st_uid != 0;
}

// The folder user-dirs.dirs (in the configuration folder) names under `key`, or nothing.
// Run as root with a user's home, the file is the user's to write: a folder it names outside
// that home (a system folder, say) counts as not named, so that root puts nothing where the
// user could not.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view key) {
    auto home = profile_dir();
    auto config = roaming_app_data();
    if (!home || !config)
        return std::nullopt;
    auto text = read_file(join(*config, "user-dirs.dirs"));
    if (!text)
        return std::nullopt;
    auto entry = in_user_dirs(*text, key, *home);
    if (entry && !lies_within(*entry, *home) && runs_above_the_owner_of(*home))
        return std::nullopt;
    return entry;
}

} // namespace

std::optional<std::filesystem::path> local_app_data() {
    return base_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data() {
    return base_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> profile_dir() {
    return folder(g_get_home_dir());
}

std::optional<std::filesystem::path> desktop_dir() {
    if (auto desktop = user_dirs_entry("XDG_DESKTOP_DIR"))
        return desktop;
    auto home = profile_dir();
    if (!home)
        return std::nullopt;
    return join(*home, "Desktop");
}

std::optional<std::filesystem::path> cache_dir() {
    return base_folder("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> temp_dir() {
    return folder(g_get_tmp_dir());
}

std::optional<std::filesystem::path> system_dir() {
    return std::nullopt;
}

std::optional<std::filesystem::path> user_folder(UserFolder which) {
    switch (which) {
    case UserFolder::Documents:
        return user_dirs_entry("XDG_DOCUMENTS_DIR");
    case UserFolder::Downloads:
        return user_dirs_entry("XDG_DOWNLOAD_DIR");
    case UserFolder::Pictures:
        return user_dirs_entry("XDG_PICTURES_DIR");
    case UserFolder::Videos:
        return user_dirs_entry("XDG_VIDEOS_DIR");
    case UserFolder::Music:
        return user_dirs_entry("XDG_MUSIC_DIR");
    }
    return std::nullopt;
}

} // namespace zr::platform

#include "install/settings.h"

#include "base/json.h"
#include "base/utf8.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/known_folders.h"
#include "platform/path.h"

#include <cstdio>
#include <utility>

namespace zr::install {

namespace {

constexpr std::size_t max_nesting = 127;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// What reading a settings file found.
enum class Found { Nothing, Unreadable, Settings };

struct SettingsFile {
    Found found;
    SettingsJson settings;
};

SettingsFile read_settings_file(const std::filesystem::path& file) {
    auto text = platform::read_file(file);
    if (!text) {
        // Only a name that leads to nothing has nothing to lose; whatever else stands there
        // (a file too large or not ours to read, a pipe) is something we could not read.
        return {platform::exists(file) ? Found::Unreadable : Found::Nothing, {}};
    }
    auto settings = parse_settings_object(*text);
    if (!settings)
        return {Found::Unreadable, {}};
    return {Found::Settings, std::move(*settings)};
}

void append_quoted(std::string_view text, std::string& out) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void render(const SettingsJson& value, std::size_t indent, std::string& out) {
    switch (value.type()) {
    case SettingsJson::value_t::null:
        out += "null";
        return;
    case SettingsJson::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case SettingsJson::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case SettingsJson::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case SettingsJson::value_t::number_float:
        out += json_double(value.get<double>());
        return;
    case SettingsJson::value_t::string:
        append_quoted(value.get_ref<const std::string&>(), out);
        return;
    case SettingsJson::value_t::object:
    case SettingsJson::value_t::array: {
        bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? "{\n" : "[\n";
        std::size_t inner = indent + 2;
        bool first = true;
        // An object's members come out of its std::map sorted by key bytes.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ",\n";
            first = false;
            out.append(inner, ' ');
            if (object) {
                append_quoted(it.key(), out);
                out += ": ";
            }
            render(*it, inner, out);
        }
        out += '\n';
        out.append(indent, ' ');
        out += object ? '}' : ']';
        return;
    }
    case SettingsJson::value_t::binary:
    case SettingsJson::value_t::discarded:
        // The reader never produces these, and seeding adds none.
        out += "null";
        return;
    }
}

} // namespace

std::optional<SettingsJson> parse_settings_object(std::string_view text) {
    if (!is_valid_utf8(text))
        return std::nullopt;
    // Windows editors begin a UTF-8 file with a byte-order mark; it says how the text is
    // encoded and is no part of it. One is read as nothing. nlohmann would skip one more at
    // the start of what follows, where the settings file holds nothing but white space
    // around its one value.
    if (text.starts_with(byte_order_mark))
        text.remove_prefix(byte_order_mark.size());
    if (text.starts_with(byte_order_mark))
        return std::nullopt;
    // The reader also refuses a NUL byte, which the library would take for the end of the
    // text, and the nesting bound is part of what makes a settings file readable.
    auto read = read_json<SettingsJson>(text, max_nesting);
    if (!read || !read->is_object())
        return std::nullopt;
    return std::move(*read);
}

std::optional<SettingsJson> read_settings_object(const std::filesystem::path& file) {
    auto read = read_settings_file(file);
    if (read.found != Found::Settings)
        return std::nullopt;
    return std::move(read.settings);
}

std::string unreadable_aside_name(std::uint64_t milliseconds) {
    return "settings.json.unreadable-" + std::to_string(milliseconds);
}

std::string render_settings(const SettingsJson& value) {
    std::string out;
    render(value, 0, out);
    return out;
}

SettingsJson seeded_settings(SettingsJson settings, const std::string& install_path) {
    auto game_dir = settings.find("game_dir");
    bool keep_game_dir =
        game_dir != settings.end() && game_dir->is_string() &&
        platform::is_regular_file(platform::join(
            platform::from_text(game_dir->get_ref<const std::string&>()), "game.jar"));
    if (!keep_game_dir)
        settings["game_dir"] =
            platform::to_text(platform::join(platform::from_text(install_path), "game"));

    const std::pair<const char*, SettingsJson> defaults[] = {
        {"player_name", ""},    {"ram", 4096},
        {"java_path", ""},      {"fullscreen", false},
        {"width", 1280},        {"height", 720},
        {"auto_connect", true}, {"on_launch_action", "hide_to_tray"},
        {"cdn_region", "eu"},   {"cdn_pin_base", nullptr},
    };
    for (const auto& [key, value] : defaults) {
        if (!settings.contains(key))
            settings[key] = value;
    }
    return settings;
}

void seed_settings(const std::string& install_path) noexcept {
    // Out of memory (a huge settings file), or any other failure, ends only this step: the
    // launcher is already in place, and failing the install now would make the user's retry
    // move it aside for nothing.
    try {
        auto roaming = platform::roaming_app_data();
        if (!roaming)
            return;
        auto folder = platform::join(*roaming, "ZarnithRemake");
        auto file = platform::join(folder, "settings.json");
        auto legacy = platform::join(platform::join(*roaming, "BrennorLauncher"), "settings.json");

        auto own = read_settings_file(file);
        std::optional<SettingsJson> settings;
        if (own.found == Found::Settings)
            settings = std::move(own.settings);
        else
            settings = read_settings_object(legacy);
        if (!settings)
            settings = SettingsJson::object();
        auto seeded = seeded_settings(std::move(*settings), install_path);

        if (!platform::create_folders(folder))
            return;
        // A file we cannot read may still be the player's settings, in a form this reader
        // does not take. Its bytes get a second name that says why before the name is
        // replaced; when that fails, nothing is replaced. What is not a regular file holds
        // no settings, and replace_file leaves it alone.
        if (own.found == Found::Unreadable && platform::is_regular_file(file)) {
            auto aside = unreadable_aside_name(platform::milliseconds_since_epoch());
            if (!platform::link_aside(file, aside))
                return;
        }
        // Replaced whole, so that a full disk or a crash leaves the user's earlier settings
        // rather than half of the new ones. People keep this file as a link into their own
        // dotfiles; the file it names is replaced and the link stays. A failure leaves the
        // launcher to its own defaults, which is no reason to fail the install.
        (void)platform::replace_file(file, render_settings(seeded), platform::FileMode::Normal,
                                     platform::AtALink::ReplaceTheFileItNames);
    } catch (...) {
    }
}

} // namespace zr::install

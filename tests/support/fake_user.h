#pragma once

// A throw-away user for tests: a home in a temporary folder of its own, with data, config,
// cache and runtime folders and a desktop under a non-ASCII name (as a localised system names
// it), named in user-dirs.dirs. Beside the home, a folder for install paths outside it. A child
// process is pointed at the user through environment(); the test process itself through
// FakeUser::fresh().

#include "temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zr::test {

class FakeUser {
public:
    // A new user with empty folders, removed with the object.
    FakeUser() { reset(); }
    FakeUser(const FakeUser&) = delete;
    FakeUser& operator=(const FakeUser&) = delete;

#ifndef _WIN32
    // The test process's own user, emptied for the calling test: the variables of environment()
    // are set for the whole process, since GLib reads them once per process. Must run before
    // anything asks GLib for a folder.
    static FakeUser& fresh() {
        static FakeUser user(for_this_process);
        user.reset();
        return user;
    }
#endif

    // The temporary folder that holds the home and the install folder; a test may add more.
    const std::filesystem::path& root() const {
        return m_root.path();
    }
    std::filesystem::path home() const {
        return root() / "home";
    }
    std::filesystem::path data() const {
        return home() / ".local/share";
    }
    std::filesystem::path config() const {
        return home() / ".config";
    }
    std::filesystem::path cache() const {
        return home() / ".cache";
    }
    std::filesystem::path runtime() const {
        return home() / ".runtime";
    }
    std::filesystem::path desktop() const {
        return home() / "Рабочий стол";
    }
    // Where the installer's files land for this user.
    std::filesystem::path default_install() const {
        return data() / "ZarnithRemake";
    }
    std::filesystem::path settings_file() const {
        return config() / "ZarnithRemake/settings.json";
    }
    std::filesystem::path legacy_file() const {
        return config() / "BrennorLauncher/settings.json";
    }
    std::filesystem::path shortcut() const {
        return desktop() / "ZarnithRemake.desktop";
    }
    // A folder for install paths, outside the home.
    std::filesystem::path games() const {
        return root() / "games";
    }

    // "NAME=value" for each variable that points a program at this user.
    std::vector<std::string> environment() const {
        return {"HOME=" + home().string(), "XDG_DATA_HOME=" + data().string(),
                "XDG_CONFIG_HOME=" + config().string(), "XDG_CACHE_HOME=" + cache().string(),
                "XDG_RUNTIME_DIR=" + runtime().string()};
    }

private:
    enum ForThisProcess { for_this_process };

#ifndef _WIN32
    explicit FakeUser(ForThisProcess) {
        for (const auto& variable : environment()) {
            const auto equals = variable.find('=');
            ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
        }
    }
#endif

    // Empties the home and the install folder and makes the user's folders again.
    void reset() {
        std::filesystem::remove_all(home());
        std::filesystem::remove_all(games());
        for (const auto& folder : {data(), config(), cache(), desktop(), games()})
            std::filesystem::create_directories(folder);
        // Programs refuse a runtime folder that others may enter.
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        write_text(config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    }

    TempFolder m_root;
};

} // namespace zr::test

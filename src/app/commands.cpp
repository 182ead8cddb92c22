#include "app/commands.h"

#include "app/build_config.h"
#include "app/progress_event.h"
#include "bridge/arguments.h"
#include "bridge/dispatch.h"
#include "install/install_folder.h"
#include "install/install_path.h"
#include "install/launch.h"
#include "install/launcher_file.h"
#include "platform/process.h"
#include "release/download.h"
#include "release/manifest.h"
#include "release/mirrors.h"

#include <utility>

namespace zr::app {

using bridge::Answer;
using bridge::Arguments;

namespace {

// A command's text result, or its error text, as the answer the page receives.
template <typename T> Answer answer_from(Result<T> result) {
    if (!result)
        return Answer::failure(std::move(result).error());
    if constexpr (std::is_void_v<T>)
        return Answer::success(nullptr);
    else
        return Answer::success(std::move(*result));
}

Answer get_default_path(const Arguments&) {
    return Answer::success(install::proposed_install_path());
}

Answer get_release(const CommandEnvironment& environment) {
    auto release = release::fetch_release(environment.client, environment.mirrors);
    if (!release)
        return Answer::failure(std::move(release).error());
    return Answer::success(release::release_to_json(*release));
}

Answer pick_folder(const CommandEnvironment& environment, const Arguments& arguments) {
    auto current = bridge::text_argument(arguments, "pick_folder", "current");
    if (!current)
        return Answer::failure(std::move(current).error());
    if (environment.folder_dialog == nullptr)
        return Answer::success(std::move(*current));
    // The dialog blocks this task's thread until the user closes it; cancelled, or not shown,
    // it leaves `current` as it was.
    auto chosen = environment.folder_dialog->choose(*current);
    return Answer::success(chosen ? std::move(*chosen) : std::move(*current));
}

// One install, from the page's text to the disk, in the order the page's progress view
// follows; a failing step ends it with its own text, unchanged, and no report after it. The
// folder is resolved once, here: the claim, the launcher's files, the settings and the
// shortcut all name that one absolute form.
Result<void> install_into(const CommandEnvironment& environment, const std::string& install_path) {
    // One install per folder: a second one there would move the first one's fresh launcher
    // aside and leave none under the launcher's name. It is refused before it sends any
    // report, since the page cannot tell two installs' reports apart. A path that the
    // install would refuse anyway is refused here as well, before the download.
    const auto folder = TRY(install::InstallFolder::resolve(install_path));
    const auto claim = TRY(install::FolderClaim::take(folder));
    // The manifest and the download, the latter reporting each piece as it arrives; the
    // bytes that come back have passed the signature check.
    emit_progress(environment.events, "connecting", 0.0);
    const release::ReleaseSource source{environment.mirrors,
                                        std::string(install::k_launcher_file_name),
                                        environment.release_public_key, environment.client};
    auto bytes = TRY(release::fetch_launcher(source, progress_events(environment.events)));
    emit_progress(environment.events, "installing", 100.0);
    TRY_VOID(install::install_launcher(std::move(bytes), folder, environment.shortcut));
    emit_progress(environment.events, "done", 100.0);
    return {};
}

Answer start_install(const CommandEnvironment& environment, const Arguments& arguments) {
    auto install_path = bridge::text_argument(arguments, "start_install", "installPath");
    if (!install_path)
        return Answer::failure(std::move(install_path).error());
    return answer_from(install_into(environment, *install_path));
}

Answer launch_app(const Arguments& arguments) {
    auto install_path = bridge::text_argument(arguments, "launch_app", "installPath");
    if (!install_path)
        return Answer::failure(std::move(install_path).error());
    // The page sends the folder once more, and could send any text: it is checked and made
    // absolute as the install's was, so that a path the install refuses names no launcher of
    // ours and an accepted one names the folder the launcher went to.
    auto folder = install::InstallFolder::resolve(*install_path);
    if (!folder)
        return Answer::failure(std::move(folder).error());
    auto started = install::start_launcher(*folder);
    if (!started)
        return Answer::failure(std::move(started).error());
    // The launcher runs on its own and the installer's work is done: the process ends here,
    // without an answer, and nothing (not even the window) is torn down first.
    platform::end_process(0);
}

} // namespace

CommandEnvironment installer_environment(TaskThreads& tasks, bridge::EventSink& events,
                                         shell::FolderDialog* folder_dialog) {
    const auto& config = build_config();
    release::MirrorList mirrors;
    for (std::size_t i = 0; i < mirrors.size(); ++i)
        mirrors[i] = std::string(config.mirrors[i]);
    release::ClientSettings client;
    client.ca_file = std::string(config.ca_bundle);
    return CommandEnvironment{std::move(mirrors),
                              std::string(config.release_public_key),
                              std::move(client),
                              tasks,
                              events,
                              folder_dialog,
                              install::ShortcutSettings{}};
}

CommandTable::CommandTable(CommandEnvironment environment)
    : m_environment(std::move(environment)),
      m_dispatcher(
          {
              {"get_default_path", bridge::Run::Synchronously, get_default_path},
              {"get_release", bridge::Run::AsTask,
               [this](const Arguments&) { return get_release(m_environment); }},
              {"pick_folder", bridge::Run::AsTask,
               [this](const Arguments& arguments) {
                   return pick_folder(m_environment, arguments);
               }},
              {"start_install", bridge::Run::AsTask,
               [this](const Arguments& arguments) {
                   return start_install(m_environment, arguments);
               }},
              {"launch_app", bridge::Run::Synchronously, launch_app},
          },
          m_environment.tasks) {}

bool CommandTable::handle(bridge::Call& call) {
    return m_dispatcher.dispatch(call);
}

} // namespace zr::app

#pragma once

// The installer's command table: the five commands the page may call, dispatched by exact
// name. The shell delivers each page call here; zr-headless does the same from standard input.

#include "base/task_threads.h"
#include "bridge/call.h"
#include "bridge/dispatch.h"
#include "install/shortcut.h"
#include "release/http_client.h"
#include "release/mirrors.h"
#include "shell/folder_dialog.h"

#include <string>

namespace zr::app {

// Everything the commands need from outside: where releases come from, the key they must be
// signed with, the client settings, where events go and how to ask for a folder.
struct CommandEnvironment {
    release::MirrorList mirrors;
    std::string release_public_key;
    release::ClientSettings client;
    TaskThreads& tasks;
    bridge::EventSink& events;
    // May be null: pick_folder then answers `current` unchanged.
    shell::FolderDialog* folder_dialog{nullptr};
    // How an install runs the program that writes the desktop shortcut.
    install::ShortcutSettings shortcut{};
};

// The environment of the installer as built: the build-time configuration, the real time-outs.
CommandEnvironment installer_environment(TaskThreads&, bridge::EventSink&, shell::FolderDialog*);

// Tasks started by the table refer to it: keep it alive until its task threads are idle (or the
// process ends).
class CommandTable {
public:
    explicit CommandTable(CommandEnvironment environment);
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // Takes the call when its name is one of the five commands (byte for byte) and returns
    // true; the call is then answered exactly once, now or later from a task. Returns false
    // without touching the call otherwise, so the transport can answer its own not-found.
    // Synchronous commands run on the calling thread (the UI thread in the installer).
    bool handle(bridge::Call& call);

private:
    CommandEnvironment m_environment;
    bridge::Dispatcher m_dispatcher;
};

} // namespace zr::app

#pragma once

// A private X display for the window tests: Xvfb on a free display number with openbox as its
// window manager, child processes started with their own XDG folders, and the X tools
// (xdotool, xwininfo, xprop, import) run against it to look at windows from outside.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zr::test {

// Polls `done` until it holds or `guard` passes: the guard only keeps a broken run from hanging,
// it is never the condition itself.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds guard);

// A child process with its standard input and output connected to pipes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills the child if it still runs.
    ~Child();

    int pid() const { return m_pid; }
    // The next line of standard output, or nullopt when none came within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    void write_line(const std::string& line);
    // The exit code, or nullopt when it did not end within `timeout` (or died of a signal).
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    int m_pid{-1};
    int m_stdin{-1};
    int m_stdout{-1};
    std::string m_buffer;
    bool m_exited{false};
};

struct Geometry {
    int x{0}, y{0}, width{0}, height{0};
};

// Xvfb (1280x800) on a free display number, alone. It keeps its state while clients come and
// go: a server that reset whenever its last client left would close the connection of a
// client arriving meanwhile (the window manager, while the probe that waits for it leaves).
class PrivateDisplay {
public:
    // Fails the calling test when Xvfb cannot start.
    PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay();

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return m_name; }
    // Runs a shell command with DISPLAY set; its standard output.
    std::string run(const std::string& command) const;

private:
    std::string m_name;
    int m_pid{-1};
};

class X11Session {
public:
    // Starts Xvfb (1280x800) and openbox; fails the calling test when either cannot start.
    X11Session();
    ~X11Session();

    // Whether both started: a test without them has nothing to look at.
    bool ready() const { return m_ready; }
    const std::string& display() const { return m_server.name(); }
    // The environment for a program under test: this display, fresh HOME and XDG folders.
    std::map<std::string, std::string> environment() const;

    // Runs a shell command with DISPLAY set; its standard output.
    std::string run(const std::string& command) const;
    // The ids of the visible windows whose name is exactly `name`.
    std::vector<std::string> windows_named(const std::string& name) const;
    // The ids of the visible windows of process `pid` other than `except` and at least
    // `min_width` pixels wide (its dialogs and menus).
    std::vector<std::string> windows_of(int pid, const std::string& except, int min_width) const;
    // Waits for exactly one visible window named `name`.
    std::optional<std::string> wait_for_window(const std::string& name,
                                               std::chrono::milliseconds timeout) const;
    Geometry geometry(const std::string& window) const;
    // The mean brightness (0 black .. 1 white) of a screen area.
    double mean_brightness(const Geometry& area) const;

private:
    std::filesystem::path m_home;
    PrivateDisplay m_server;
    std::optional<Child> m_wm;
    bool m_ready{false};
};

} // namespace zr::test

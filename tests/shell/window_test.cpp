// The real window under a private Xvfb display with openbox, looked at from outside: the
// fixture page in the real shell (zr-shell-host), and the installer itself.

#include "assets/content_policy.h"
#include "shell/page_bridge.h"
#include "x11_session.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace zr::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string k_title = "ZarnithRemake";

class Window : public ::testing::Test {
protected:
    X11Session x11;

    // The next "REPORT" line of the host that satisfies `wanted`.
    static std::optional<Json> next_report(Child& host,
                                           const std::function<bool(const Json&)>& wanted,
                                           std::chrono::milliseconds timeout = 90s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = host.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line)
                return std::nullopt;
            if (line->rfind("REPORT ", 0) == 0) {
                auto report = Json::parse(line->substr(7));
                if (wanted(report))
                    return report;
            }
        }
        return std::nullopt;
    }

    // Has the fixture page call `name` and returns its settled answer ({"ok"} or {"err"}).
    static Json drive(Child& host, const std::string& name, Json args = Json::object()) {
        host.write_line(Json{{"name", name}, {"args", std::move(args)}}.dump());
        auto report = next_report(
            host, [&](const Json& r) { return r.value("drive", "") == name; }, 30s);
        return report ? (*report)["answer"] : Json("no answer");
    }

    // Starts the host and waits until the fixture page has loaded twice (it reloads itself once).
    std::pair<std::unique_ptr<Child>, std::vector<Json>>
    start_host(std::optional<std::map<std::string, std::string>> environment = std::nullopt) {
        auto host = std::make_unique<Child>(std::vector<std::string>{ZR_SHELL_HOST},
                                            environment ? *environment : x11.environment());
        std::vector<Json> loads;
        for (int load = 1; load <= 2; ++load) {
            auto report = next_report(*host, [](const Json& r) { return r.contains("load"); });
            if (!report)
                break;
            loads.push_back(*report);
        }
        return {std::move(host), std::move(loads)};
    }

    std::string wm_state(const std::string& window) {
        return x11.run("xprop -id " + window + " WM_STATE 2>/dev/null");
    }

    // The web processes that WebKit started for process `parent`.
    static std::vector<int> web_processes(int parent) {
        std::vector<int> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            const auto open = line.find('(');
            if (close == std::string::npos || open == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            int ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent && state != 'Z' &&
                line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
                found.push_back(std::stoi(name));
        }
        return found;
    }

    // Ends the host's web processes as a crash would, and waits until they are gone.
    static void end_web_processes(Child& host) {
        auto processes = web_processes(host.pid());
        ASSERT_FALSE(processes.empty()) << "the host has no web process";
        for (int pid : processes)
            kill(pid, SIGKILL);
        EXPECT_TRUE(eventually(
            [&] {
                auto left = web_processes(host.pid());
                return std::none_of(processes.begin(), processes.end(), [&](int pid) {
                    return std::find(left.begin(), left.end(), pid) != left.end();
                });
            },
            10s));
    }
};

TEST_F(Window, ServesThePageWithAFreshEnforcedPolicyAndCarriesCalls) {
    auto environment = x11.environment();
    auto [host, loads] = start_host(environment);
    ASSERT_EQ(loads.size(), 2U) << "the fixture page did not load twice";

    auto script_hash = assets::sha256_source(shell::bridge_script());
    for (const auto& load : loads) {
        SCOPED_TRACE("load " + load["load"].dump());
        ASSERT_FALSE(load.contains("error")) << load.dump();
        // Files from the local scheme: module script, crossorigin stylesheet, logo by content.
        EXPECT_EQ(load["stylesheet"], "13px");
        EXPECT_EQ(load["logoLoaded"], true);
        // The nonced inline style applies; inline content without the nonce has no effect.
        EXPECT_EQ(load["noncedStyle"], "rgb(13, 13, 13)");
        EXPECT_EQ(load["unnoncedStyle"], "rgb(238, 238, 238)");
        EXPECT_EQ(load["dynamicStyle"], "none");
        EXPECT_EQ(load["inlineScriptRan"], false);
        // The policy the web view enforced is the completed one, with this load's nonce.
        auto nonce = load["styleNonce"].get<std::string>();
        EXPECT_EQ(nonce.size(), 24U);
        auto expected = assets::complete_document("%ZR_STYLE_NONCE%",
                                                  std::vector<std::string_view>{script_hash}, {},
                                                  [&]() -> Result<std::string> { return nonce; });
        ASSERT_TRUE(expected);
        ASSERT_FALSE(load["violations"].empty());
        for (const auto& violation : load["violations"])
            EXPECT_EQ(violation["policy"], expected->policy);

        // Calls: success values, failure values, raw bytes, the permission set, not-found.
        EXPECT_EQ(load["echo"], Json::parse(R"({"ok":{"a":1,"text":"ключ"}})"));
        EXPECT_EQ(load["echoNoArgs"], Json::parse(R"({"ok":{}})"));
        EXPECT_EQ(load["echoRaw"], Json::parse(R"({"ok":{"raw":[0,1,255]}})"));
        EXPECT_EQ(load["refused"],
                  Json::parse(R"({"err":"window.set_size not allowed on window main"})"));
        EXPECT_EQ(load["notFound"], Json::parse(R"({"err":"command get_version not found"})"));
        EXPECT_EQ(load["title"]["ok"], k_title);
        EXPECT_EQ(load["innerSize"]["ok"], Json::parse(R"({"width":500,"height":320})"));
        EXPECT_EQ(load["resizable"]["ok"], false);
        EXPECT_EQ(load["decorated"]["ok"], false);
        EXPECT_EQ(load["toggle"]["ok"], nullptr);
        EXPECT_EQ(load["maximized"]["ok"], false);
        EXPECT_EQ(load["pathJoin"], Json::parse(R"({"ok":"/a/b"})"));
        EXPECT_EQ(load["tray"],
                  Json::parse(R"({"err":"tray.new is not supported by this installer"})"));
        EXPECT_EQ(load["app"],
                  Json::parse(R"(["ZarnithRemake-setup","0.0.1","dir.orerezivezere.daridedor"])"));
        // 20000 events from another thread arrive complete and in order; none after unlisten.
        EXPECT_EQ(load["eventsInOrder"], true);
        EXPECT_EQ(load["afterUnlisten"], 20000);
        EXPECT_EQ(load["pageEmit"], Json::parse(R"([{"x":"ü"}])"));
        // Navigation away and new windows are refused.
        EXPECT_EQ(load["stayed"], "zr://localhost/index.html");
    }
    EXPECT_NE(loads[0]["styleNonce"], loads[1]["styleNonce"]);
    EXPECT_EQ(x11.windows_named(k_title).size(), 1U);
    // Tasks still sending events do not hold the process when the window closes: several, as
    // they once kept the UI thread from anything but delivering their events.
    for (int sender = 0; sender < 4; ++sender)
        host->write_line(R"({"name":"burst","args":{"count":100000000}})");
    std::this_thread::sleep_for(300ms);
    // The page's close control: the process ends before the page could report anything.
    host->write_line(R"({"name":"window.close"})");
    EXPECT_EQ(host->wait(10s), 0);

    // The web view's data stays in the user's data folder for the next run.
    EXPECT_EQ(loads[0]["runs"], 1);
    EXPECT_TRUE(std::filesystem::is_directory(environment.at("XDG_DATA_HOME") +
                                              "/ZarnithRemake-setup/webview"));
    auto [again, next_loads] = start_host(environment);
    ASSERT_FALSE(next_loads.empty());
    EXPECT_EQ(next_loads[0]["runs"], 2);
    again->write_line(R"({"name":"window.close"})");
    EXPECT_EQ(again->wait(10s), 0);
}

TEST_F(Window, APageWhoseProcessEndsDuringADownloadComesBackAndTakesUpItsProgress) {
    auto [host, loads] = start_host();
    ASSERT_EQ(loads.size(), 2U);
    // A download that sends progress without pause, as the install pipeline does.
    host->write_line(R"({"name":"download"})");
    auto progress = next_report(*host, [](const Json& r) { return r.contains("progress"); });
    ASSERT_TRUE(progress) << "the page saw no progress";
    EXPECT_EQ((*progress)["load"], 2);

    // The page's process ends mid-download: the page comes back and shows progress again.
    end_web_processes(*host);
    auto reloaded = next_report(
        *host, [](const Json& r) { return r.contains("load"); }, 30s);
    ASSERT_TRUE(reloaded) << "the page did not come back";
    EXPECT_EQ((*reloaded)["load"], 3);
    auto resumed = next_report(*host, [](const Json& r) { return r.contains("progress"); });
    ASSERT_TRUE(resumed) << "the page that came back saw no progress";
    EXPECT_EQ((*resumed)["load"], 3);

    // The task was never left waiting at the event limit: it sees the end of the body, sends
    // its last report and answers; the page gets the report, and the answer after it has
    // left the queue that a call of the page goes through next.
    host->write_line("FINISH");
    std::optional<std::string> line;
    do
        line = host->read_line(60s);
    while (line && line->rfind("DOWNLOADED ", 0) != 0);
    ASSERT_TRUE(line) << "the download never answered: its task waits at the event limit";
    const long count = std::stol(line->substr(11));
    auto done = next_report(*host, [](const Json& r) { return r.contains("progressDone"); });
    ASSERT_TRUE(done) << "the last progress report never reached the page";
    EXPECT_EQ(*done, (Json{{"progressDone", count}, {"load", 3}}));
    EXPECT_EQ(drive(*host, "window.title"), Json::parse(R"({"ok":"ZarnithRemake"})"));

    host->write_line(R"({"name":"window.close"})");
    EXPECT_EQ(host->wait(10s), 0);
}

TEST_F(Window, APageWhoseProcessKeepsEndingEndsTheRunWithANoticeAnd101) {
    auto [host, loads] = start_host();
    ASSERT_EQ(loads.size(), 2U);
    // Three ends within a minute: the page comes back after each.
    for (int load = 3; load <= 5; ++load) {
        end_web_processes(*host);
        auto reloaded = next_report(
            *host, [](const Json& r) { return r.contains("load"); }, 30s);
        ASSERT_TRUE(reloaded) << "the page did not come back for load " << load;
        EXPECT_EQ((*reloaded)["load"], load);
    }
    // The fourth: no reload, but the shell's notice, titled with the product's name, in front
    // of the window it ends with.
    end_web_processes(*host);
    auto notice = x11.wait_for_window("ZarnithRemake-setup", 30s);
    ASSERT_TRUE(notice) << "no notice";
    EXPECT_EQ(x11.windows_named(k_title).size(), 1U);
    EXPECT_TRUE(web_processes(host->pid()).empty()) << "the page was loaded again";
    x11.run("xdotool windowactivate --sync " + *notice + " key --clearmodifiers Return");
    std::optional<std::string> line;
    do
        line = host->read_line(10s);
    while (line && line->rfind("FAILED ", 0) != 0);
    EXPECT_EQ(line.value_or("none"),
              "FAILED the page's web process ended again after 3 reloads within 60 seconds");
    EXPECT_EQ(host->wait(10s), 101);
    EXPECT_TRUE(x11.windows_named(k_title).empty());
}

TEST_F(Window, IsOneFramelessCentredWindowThatTheTitleStripControls) {
    // Named, not bound: a lambda below uses the host (clang refuses to capture a binding).
    auto started = start_host();
    auto& host = started.first;
    auto& loads = started.second;
    ASSERT_EQ(loads.size(), 2U);
    auto window = x11.wait_for_window(k_title, 5s);
    ASSERT_TRUE(window);
    auto start = x11.geometry(*window);
    EXPECT_EQ(start.width, 500);
    EXPECT_EQ(start.height, 320);
    EXPECT_EQ(start.x, (1280 - 500) / 2);
    EXPECT_EQ(start.y, (800 - 320) / 2);
    // No decorations asked of the window manager, the icon for the task switcher.
    EXPECT_NE(x11.run("xprop -id " + *window + " _MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"),
              std::string::npos);
    EXPECT_NE(x11.run("xprop -id " + *window + " _NET_WM_ICON | head -1").find("Icon (32 x 32)"),
              std::string::npos);
    EXPECT_NE(x11.run("xprop -id " + *window + " WM_NAME").find("\"ZarnithRemake\""),
              std::string::npos);

    // Refused operations change nothing; the maximise toggle has no effect.
    EXPECT_EQ(drive(*host, "window.set_size", {{"width", 100}, {"height", 100}}),
              Json::parse(R"({"err":"window.set_size not allowed on window main"})"));
    EXPECT_EQ(drive(*host, "window.hide"),
              Json::parse(R"({"err":"window.hide not allowed on window main"})"));
    EXPECT_EQ(drive(*host, "window.toggle_maximize"), Json::parse(R"({"ok":null})"));
    // A window manager answers a maximise request at once; a second round trip through the
    // shell lets any such answer arrive before the window is measured.
    EXPECT_EQ(drive(*host, "window.is_maximized"), Json::parse(R"({"ok":false})"));
    auto after = x11.geometry(*window);
    EXPECT_EQ(after.width, 500);
    EXPECT_EQ(after.height, 320);
    EXPECT_EQ(after.x, start.x);

    // Zoom keys and control+wheel leave the page at its size.
    const auto unzoomed = Json::parse(R"({"ok":{"width":500,"ratio":1}})");
    EXPECT_EQ(drive(*host, "page.measure"), unzoomed);
    x11.run("xdotool mousemove --sync " + std::to_string(start.x + 250) + " " +
            std::to_string(start.y + 200));
    x11.run("xdotool windowactivate --sync " + *window +
            " key ctrl+plus ctrl+plus ctrl+equal ctrl+KP_Add ctrl+minus ctrl+minus ctrl+minus");
    x11.run("xdotool keydown ctrl click 4 click 4 click 5 click 5 click 5 keyup ctrl");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(drive(*host, "page.measure"), unzoomed);

    // Minimise, then restore as the task switcher would.
    EXPECT_EQ(drive(*host, "window.minimize"), Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(
        eventually([&] { return wm_state(*window).find("Iconic") != std::string::npos; }, 10s))
        << wm_state(*window);
    EXPECT_TRUE(eventually(
        [&] { return drive(*host, "window.is_minimized") == Json::parse(R"({"ok":true})"); }, 10s));
    x11.run("xdotool windowactivate --sync " + *window + " 2>/dev/null");
    EXPECT_TRUE(
        eventually([&] { return wm_state(*window).find("Normal") != std::string::npos; }, 10s))
        << wm_state(*window);

    // Dragging by the page's drag region moves the window. The pointer moves only once the
    // shell has handed the drag to the window manager, which then follows it.
    auto grab_x = std::to_string(start.x + 200), grab_y = std::to_string(start.y + 10);
    x11.run("xdotool mousemove --sync " + grab_x + " " + grab_y + " mousedown 1");
    auto pressed = next_report(
        *host, [](const Json& r) { return r.contains("pressed"); }, 30s);
    ASSERT_TRUE(pressed) << "the drag region's press never reached the shell";
    EXPECT_EQ(*pressed, Json::parse(R"({"pressed":"window.start_dragging","answer":{"ok":null}})"));
    for (int step = 1; step <= 10; ++step) {
        x11.run("xdotool mousemove --sync " + std::to_string(start.x + 200 + 10 * step) + " " +
                std::to_string(start.y + 10 + 5 * step));
    }
    EXPECT_TRUE(eventually(
        [&] {
            auto moved = x11.geometry(*window);
            return moved.x == start.x + 100 && moved.y == start.y + 50;
        },
        10s));
    x11.run("xdotool mouseup 1");
    auto moved = x11.geometry(*window);
    EXPECT_EQ(moved.x, start.x + 100);
    EXPECT_EQ(moved.y, start.y + 50);

    // The window manager's close ends the process with 0.
    x11.run("xdotool windowactivate --sync " + *window + " key --clearmodifiers alt+F4");
    EXPECT_EQ(host->wait(10s), 0);
    EXPECT_TRUE(x11.windows_named(k_title).empty());
}

TEST_F(Window, ASecondaryPressOpensNoBrowserMenuAndInATextFieldOnlyItsClipboardItems) {
    // Named, not bound: a lambda below uses the host (clang refuses to capture a binding).
    auto started = start_host();
    auto& host = started.first;
    auto& loads = started.second;
    ASSERT_EQ(loads.size(), 2U);
    auto window = x11.wait_for_window(k_title, 5s);
    ASSERT_TRUE(window);
    const auto where = x11.geometry(*window);
    // A menu comes with a 10 x 10 helper window of GTK's off screen; the menu itself is wider.
    auto menus = [&] { return x11.windows_of(host->pid(), *window, 20); };
    auto press = [&](int x, int y) {
        x11.run("xdotool mousemove --sync " + std::to_string(where.x + x) + " " +
                std::to_string(where.y + y) + " click 3");
    };

    // Outside the field: the page's drag region with its text, and the empty page below it.
    // Each press reaches the page (its contextmenu report), and a round trip through the shell
    // after it lets any menu it asked for be shown before the screen is looked at.
    for (auto [x, y, target] : {std::tuple{20, 20, "probe"}, std::tuple{250, 250, "HTML"}}) {
        SCOPED_TRACE(target);
        press(x, y);
        auto report = next_report(
            *host, [](const Json& r) { return r.contains("contextmenu"); }, 30s);
        ASSERT_TRUE(report) << "the press never reached the page";
        EXPECT_EQ((*report)["contextmenu"], target);
        EXPECT_EQ(drive(*host, "window.title"), Json::parse(R"({"ok":"ZarnithRemake"})"));
        EXPECT_TRUE(menus().empty()) << "a menu opened outside the text field";
    }

    // In the field its menu (cut, copy, paste, select all) opens where it was asked for: the
    // same check above would have seen a menu there.
    const auto& field = loads[1]["field"];
    const int x = static_cast<int>(field["x"].get<double>() + field["width"].get<double>() / 2);
    const int y = static_cast<int>(field["y"].get<double>() + field["height"].get<double>() / 2);
    press(x, y);
    std::vector<std::string> open;
    ASSERT_TRUE(eventually(
        [&] {
            open = menus();
            return !open.empty();
        },
        30s))
        << "no menu opened in the text field";
    ASSERT_EQ(open.size(), 1U);
    auto menu = x11.geometry(open.front());
    EXPECT_NEAR(menu.x, where.x + x, 4);
    EXPECT_NEAR(menu.y, where.y + y, 4);
    // Escape closes it; nothing else is left open.
    x11.run("xdotool key Escape");
    EXPECT_TRUE(eventually([&] { return menus().empty(); }, 10s));

    host->write_line(R"({"name":"window.close"})");
    EXPECT_EQ(host->wait(10s), 0);
}

TEST_F(Window, FolderDialogAnswersTheChosenFolderOrCurrentUnchanged) {
    auto environment = x11.environment();
    // Named, not bound: a lambda below uses the host (clang refuses to capture a binding).
    auto started = start_host(environment);
    auto& host = started.first;
    auto& loads = started.second;
    ASSERT_EQ(loads.size(), 2U);
    auto window = x11.wait_for_window(k_title, 5s);
    ASSERT_TRUE(window);

    // Asks for a folder starting at `current` and returns the dialog's window.
    auto open_dialog = [&](const std::string& current) {
        host->write_line(Json{{"name", "pick"}, {"args", {{"current", current}}}}.dump());
        // The dialog is a second visible window of the process.
        std::string dialog;
        for (int i = 0; i < 200 && dialog.empty(); ++i) {
            std::istringstream ids(x11.run("xdotool search --onlyvisible --pid " +
                                           std::to_string(host->pid()) + " 2>/dev/null"));
            for (std::string id; ids >> id;) {
                if (id != *window && x11.geometry(id).width > 100)
                    dialog = id;
            }
            std::this_thread::sleep_for(50ms);
        }
        return dialog;
    };
    // The dialog's own answer ("PICKED ...") and what the page received.
    auto answers = [&]() -> std::pair<std::string, Json> {
        auto picked = host->read_line(20s);
        while (picked && picked->rfind("PICKED ", 0) != 0)
            picked = host->read_line(20s);
        auto report =
            next_report(*host, [](const Json& r) { return r.value("drive", "") == "pick"; });
        return {picked.value_or("none"), report ? (*report)["answer"] : Json()};
    };

    const std::string home = environment.at("HOME");
    const std::string chosen = home + "/Папка 𝄞";
    std::filesystem::create_directory(chosen);
    struct Case {
        std::string current;
        bool cancel;
        std::string picked;
        Json answer;
    };
    const Case cases[] = {
        {home, true, "PICKED null", {{"ok", home}}},
        {"  /no/such/folder  ", true, "PICKED null", {{"ok", "  /no/such/folder  "}}},
        {"", true, "PICKED null", {{"ok", ""}}},
        {home, false, "PICKED " + Json(home).dump(), {{"ok", home}}},
        {chosen, false, "PICKED " + Json(chosen).dump(), {{"ok", chosen}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("current '" + c.current + "'");
        auto dialog = open_dialog(c.current);
        ASSERT_FALSE(dialog.empty()) << "no folder dialog appeared";
        // Escape cancels; Return accepts the folder the dialog opened in, which is `current`
        // when that exists.
        x11.run("xdotool windowactivate --sync " + dialog + " key --clearmodifiers " +
                (c.cancel ? "Escape" : "Return"));
        auto [picked, answer] = answers();
        EXPECT_EQ(picked, c.picked);
        EXPECT_EQ(answer, c.answer);
    }
    // The page's close control: the process ends before the page could report anything.
    host->write_line(R"({"name":"window.close"})");
    EXPECT_EQ(host->wait(10s), 0);
}

// A listening socket on the loopback address, or -1 when the port is taken.
int listen_on(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Window, InstallerStartsDarkCallsItsCommandsAndEndsWithZeroOnClose) {
    // The installer's first mirror: the page's get_release reaches it through the command table.
    // Other loopback tests share the port (ctest's resource lock zr_loopback_mirror_ports keeps
    // them apart); a demo mirror left running by hand may still hold it for a while.
    int mirror = listen_on(ZR_FIRST_MIRROR_PORT);
    for (int attempt = 0; mirror < 0 && attempt < 120; ++attempt) {
        std::this_thread::sleep_for(1s);
        mirror = listen_on(ZR_FIRST_MIRROR_PORT);
    }
    ASSERT_GE(mirror, 0) << "port " << ZR_FIRST_MIRROR_PORT << " is taken";

    Child installer({ZR_INSTALLER}, x11.environment());
    auto window = x11.wait_for_window(k_title, 30s);
    ASSERT_TRUE(window) << "no installer window";
    // From its first frames on, the window is dark: no white flash while the page loads.
    auto area = x11.geometry(*window);
    for (int shot = 0; shot < 10; ++shot) {
        double brightness = x11.mean_brightness(area);
        EXPECT_GE(brightness, 0.0);
        EXPECT_LT(brightness, 0.3) << "screenshot " << shot;
    }
    EXPECT_EQ(area.width, 500);
    EXPECT_EQ(area.height, 320);
    EXPECT_EQ(x11.windows_named(k_title).size(), 1U);

    pollfd fd{mirror, POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 60000), 1) << "the page's get_release never reached the mirror";
    close(mirror);

    x11.run("xdotool windowactivate --sync " + *window + " key --clearmodifiers alt+F4");
    EXPECT_EQ(installer.wait(10s), 0);
}

TEST(Installer, WithoutADisplayEndsWith101AndOneLine) {
    char pattern[] = "/tmp/zr-no-display-XXXXXX";
    std::string home = mkdtemp(pattern);
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + home +
                          " XDG_DATA_HOME=" + home + " '" + ZR_INSTALLER +
                          "' 2>&1; echo \"exit=$?\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    pclose(pipe);
    std::filesystem::remove_all(home);
    EXPECT_NE(out.find("exit=101"), std::string::npos) << out;
    EXPECT_NE(out.find("running the application failed: cannot open the display\n"),
              std::string::npos)
        << out;
}

} // namespace
} // namespace zr::test

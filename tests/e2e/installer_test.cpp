// The real installer, end to end: ZarnithRemake-setup on a private Xvfb display with openbox,
// clicked with xdotool at the positions the page's layout fixes, against zr-mirror instances on
// the loopback ports the build trusts, serving the demo launcher signed with the demo key.
// What happened is read from the screen (pixels of known colours at known places), from disk
// and from the process table.

#include "../shell/x11_session.h"
#include "../support/desktop_entry_check.h"
#include "../support/fake_user.h"
#include "../support/fresh_settings.h"
#include "../support/signed_launcher.h"
#include "../support/subprocess.h"
#include "../support/temp_folder.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zr::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string k_installer_title = "ZarnithRemake";
const std::string k_launcher_title = "ZarnithRemake launcher \\(demo\\)";

// ---------------------------------------------------------------------------------------------
// The screen: the installer's 500 x 320 window captured as RGB, and the page's fixed geometry.

struct Colour {
    int r{0}, g{0}, b{0};
};

constexpr Colour k_accent{0xC9, 0x3E, 0x29};     // install and launch buttons, progress fill
constexpr Colour k_background{0x0D, 0x0D, 0x0D}; // the page
constexpr Colour k_field_row{0x13, 0x13, 0x13};  // the path field row of the idle view
constexpr Colour k_track{0x26, 0x26, 0x26};      // white at 10 % over the page
constexpr Colour k_failure_heading{0xE0, 0x70, 0x5C};

bool near(Colour a, Colour b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Colour c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// Points inside the page, in window coordinates. The lower block's button (install, launch or
// retry) spans x 37..463, y 245..287; (60, 266) lies inside its rounded end and away from its
// centred label. The progress track spans y 283..287 and sits where the buttons' lower part
// is; the idle view alone has the path field row at y 187..229.
struct Point {
    int x, y;
};
constexpr Point k_button{60, 266};
constexpr Point k_button_click{150, 266};
constexpr Point k_above_track{250, 278};
constexpr Point k_track_middle{250, 285};
constexpr Point k_track_start{60, 285};
constexpr Point k_field_row_point{45, 200};
constexpr Point k_browse{440, 208};
constexpr Point k_minimise{442, 20};
constexpr Point k_close{476, 20};

class Frame {
public:
    Frame(std::string rgb, int width, int height)
        : m_rgb(std::move(rgb)), m_width(width), m_height(height) {}

    bool valid() const { return m_rgb.size() == static_cast<std::size_t>(m_width) * m_height * 3; }
    Colour at(Point p) const {
        if (!valid() || p.x < 0 || p.y < 0 || p.x >= m_width || p.y >= m_height)
            return {-255, -255, -255};
        auto i = (static_cast<std::size_t>(p.y) * m_width + p.x) * 3;
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(m_rgb[i + k]); };
        return {byte(0), byte(1), byte(2)};
    }
    // How many pixels of the area x0..x1, y0..y1 are close to `colour`.
    int count(Colour colour, int x0, int y0, int x1, int y1, int tolerance) const {
        int found = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                found += near(at({x, y}), colour, tolerance) ? 1 : 0;
        return found;
    }

private:
    std::string m_rgb;
    int m_width;
    int m_height;
};

enum class View { Unknown, Idle, Progress, Done, Error };

const char* name(View view) {
    switch (view) {
    case View::Idle:
        return "idle";
    case View::Progress:
        return "progress";
    case View::Done:
        return "done";
    case View::Error:
        return "error";
    case View::Unknown:
        break;
    }
    return "unknown";
}

// The view on screen, told apart by colours the layout fixes.
View view_of(const Frame& frame) {
    const Colour button = frame.at(k_button);
    const Colour row = frame.at(k_field_row_point);
    if (near(button, k_accent)) {
        if (near(row, k_field_row))
            return View::Idle;
        if (near(row, k_background))
            return View::Done;
        return View::Unknown;
    }
    const Colour track = frame.at(k_track_middle);
    if (near(frame.at(k_above_track), k_background) &&
        (near(track, k_track) || near(track, k_accent)))
        return View::Progress;
    // The error view: a transparent retry button under the failure heading's colour.
    if (near(button, k_background) && frame.count(k_failure_heading, 37, 120, 463, 245, 24) >= 10)
        return View::Error;
    return View::Unknown;
}

// ---------------------------------------------------------------------------------------------
// The programs and the world they run in.

struct MirrorAddress {
    bool https{false};
    int port{0};
};

// The three loopback mirrors the installer was built with, ","-separated
// ("scheme://127.0.0.1:port/dl").
std::array<MirrorAddress, 3> built_in_mirrors() {
    std::array<MirrorAddress, 3> out{};
    std::istringstream list(ZR_E2E_MIRRORS);
    std::string item;
    for (auto& mirror : out) {
        std::getline(list, item, ',');
        mirror.https = item.rfind("https://", 0) == 0;
        mirror.port = std::stoi(item.substr(item.rfind(':') + 1));
    }
    return out;
}

// What the programs under test run with: the user's folders, the display, no desktop services.
std::map<std::string, std::string> environment_of(const FakeUser& user,
                                                  const std::string& display) {
    std::map<std::string, std::string> environment{
        {"DISPLAY", display},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
        // GTK and WebKit keep caches alive to the end; the programs under test are
        // instrumented, and these are not their leaks.
        {"ASAN_OPTIONS", "detect_leaks=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1"}};
    for (const auto& variable : user.environment()) {
        const auto equals = variable.find('=');
        environment[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    return environment;
}

// A process the test did not start as a child (the launcher the installer started), ended
// with the test.
struct KillAtEnd {
    pid_t pid{-1};
    ~KillAtEnd() {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
};

std::string link_target(const fs::path& link) {
    std::error_code error;
    auto target = fs::read_symlink(link, error);
    return error ? std::string() : target.string();
}

// The loopback mirror ports are fixed in the installer, so only one program on this machine
// may serve them at a time: the end-to-end tests of every build tree and checkout and the demo
// take this lock for as long as they use them.
class PortLock {
public:
    PortLock() {
        m_fd = ::open("/tmp/zr-loopback-mirror-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return;
        const auto deadline = Clock::now() + 240s;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the loopback mirror ports stayed taken by another run";
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    ~PortLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int m_fd{-1};
};

class Installer : public ::testing::Test {
protected:
    PortLock port_lock;
    X11Session x11;
    FakeUser user;
    TempFolder served;
    std::array<MirrorAddress, 3> mirrors = built_in_mirrors();
    std::unique_ptr<Child> installer;
    std::string window;
    Geometry where;

    void SetUp() override {
        ASSERT_TRUE(x11.ready());
        publish_launcher(served.path(), read_text(ZR_E2E_LAUNCHER), "2.0.0-e2e");
    }

    fs::path served_launcher() const { return served.path() / "dl" / "ZarnithRemake.exe"; }

    // Mirror n (0..2) of the built-in list, serving the published launcher.
    std::unique_ptr<Mirror> start_mirror(int n, std::vector<std::string> extra = {}) {
        const auto& address = mirrors[static_cast<std::size_t>(n)];
        if (address.https) {
            const std::string pki = ZR_E2E_PKI_DIR;
            extra.insert(extra.end(),
                         {"--cert", pki + "/server.pem", "--key", pki + "/server.key"});
        }
        return std::make_unique<Mirror>(served.path(), extra, address.port);
    }

    // Starts the installer and waits for its window and the idle view with an enabled install
    // button (the default folder has arrived).
    void start_installer() {
        installer = std::make_unique<Child>(std::vector<std::string>{ZR_E2E_INSTALLER},
                                            environment_of(user, x11.display()));
        auto id = x11.wait_for_window(k_installer_title, 90s);
        ASSERT_TRUE(id) << "no installer window";
        window = *id;
        where = x11.geometry(window);
        ASSERT_EQ(where.width, 500);
        ASSERT_EQ(where.height, 320);
        ASSERT_TRUE(wait_for_view(View::Idle, 90s));
    }

    Frame capture() const {
        return Frame(x11.run("import -silent -window root -crop 500x320+" +
                             std::to_string(where.x) + "+" + std::to_string(where.y) +
                             " +repage -depth 8 rgb:- 2>/dev/null"),
                     500, 320);
    }

    View view() const { return view_of(capture()); }

    // Saves the whole screen for a failure's reader, named after the running test.
    std::string save_screenshot(const std::string& what) const {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto folder = fs::path(ZR_E2E_SCREENSHOT_DIR);
        fs::create_directories(folder);
        const auto file = folder / (std::string(test->test_suite_name()) + "." + test->name() +
                                    "-" + what + ".png");
        x11.run("import -silent -window root '" + file.string() + "' 2>/dev/null");
        return file.string();
    }

    ::testing::AssertionResult wait_for_view(View wanted, std::chrono::milliseconds guard) {
        View last = View::Unknown;
        if (eventually(
                [&] {
                    last = view();
                    return last == wanted;
                },
                guard))
            return ::testing::AssertionSuccess();
        auto frame = capture();
        const auto shot = save_screenshot(std::string("no-") + name(wanted) + "-view");
        return ::testing::AssertionFailure()
               << "the " << name(wanted) << " view did not appear; the screen shows the "
               << name(last) << " view (button " << describe(frame.at(k_button)) << ", row "
               << describe(frame.at(k_field_row_point)) << ", track "
               << describe(frame.at(k_track_middle)) << "); screenshot: " << shot;
    }

    // A click at a point of the page; the pointer then leaves the window, so that no hover
    // colour stays on the next view's controls.
    void click(Point p) const {
        x11.run("xdotool mousemove --sync " + std::to_string(where.x + p.x) + " " +
                std::to_string(where.y + p.y) + " click 1 mousemove --sync 2 2");
    }

    // Presses `p` until `took_effect` holds, for at most `guard`. The page ignores a press on
    // retry or launch that comes within a double-click interval of its view appearing (so that
    // the second half of a double-click does not act again), and a test sees a view as soon as
    // it is drawn: a press that came too early is made again, as a player would.
    ::testing::AssertionResult press_until(Point p, const std::function<bool()>& took_effect,
                                           std::chrono::milliseconds guard) const {
        const auto until = std::chrono::steady_clock::now() + guard;
        do {
            click(p);
            if (eventually(took_effect, 1s))
                return ::testing::AssertionSuccess();
        } while (std::chrono::steady_clock::now() < until);
        return ::testing::AssertionFailure() << "the press never took effect";
    }

    bool installer_running() const { return ::kill(installer->pid(), 0) == 0 && !exited(); }
    bool exited() const {
        // A child that has ended but is not yet reaped still answers kill(pid, 0).
        std::ifstream stat("/proc/" + std::to_string(installer->pid()) + "/stat");
        std::string pid, comm, state;
        stat >> pid >> comm >> state;
        return !stat || state == "Z";
    }

    // The visible windows of the installer process other than its main window.
    std::vector<std::string> other_windows() const {
        return x11.windows_of(installer->pid(), window, 101);
    }

    bool minimised() const {
        return x11.run("xprop -id " + window + " _NET_WM_STATE WM_STATE 2>/dev/null")
                   .find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    }

    // Waits for the launcher's record in `folder` and answers its pid.
    pid_t launcher_started_in(const fs::path& folder) const {
        const auto record = folder / "launcher-started.txt";
        std::string text;
        eventually(
            [&] {
                text = read_text(record);
                return text.find("\npid: ") != std::string::npos && text.back() == '\n';
            },
            20s);
        auto at = text.find("\npid: ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "the launcher wrote no record in " << folder;
            return -1;
        }
        EXPECT_EQ(text.substr(0, at + 1), "started from: " + folder.string() + "\narguments: 0\n");
        return static_cast<pid_t>(std::stol(text.substr(at + 6)));
    }

    // The settings file a first install writes, byte for byte.
    std::string fresh_settings() const {
        return fresh_settings_file("  \"game_dir\": \"" +
                                   (user.default_install() / "game").string() + "\",\n");
    }

    void expect_installed() const {
        EXPECT_EQ(read_text(user.default_install() / "ZarnithRemake.exe"),
                  read_text(served_launcher()));
        EXPECT_FALSE(fs::exists(user.default_install() / "ZarnithRemake.exe.part"));
        EXPECT_EQ(read_text(user.settings_file()), fresh_settings());
        EXPECT_EQ(read_text(user.shortcut()),
                  "[Desktop Entry]\nType=Application\nName=ZarnithRemake\nExec=\"" +
                      (user.default_install() / "ZarnithRemake.exe").string() +
                      "\"\nPath=" + user.default_install().string() + "\n");
        EXPECT_EQ(desktop_entry_complaints(user.shortcut()), "");
    }
};

TEST_F(Installer, InstallsShowingProgressThenLaunchesFromTheInstallFolderAndEnds) {
    // Mirror 1 holds the manifest back until the test has seen the progress view (the file
    // "go" in the served folder lets it go).
    auto first = start_mirror(0, {"--fault", "/dl/zarnith-launcher.json=hold:go"});
    auto second = start_mirror(1);
    auto third = start_mirror(2);
    start_installer();
    ASSERT_FALSE(fs::exists(user.default_install() / "ZarnithRemake.exe"));

    click(k_button_click);
    const ::testing::AssertionResult progress_shown = wait_for_view(View::Progress, 10s);
    write_text(served.path() / "go", "");
    ASSERT_TRUE(progress_shown);
    ASSERT_TRUE(wait_for_view(View::Done, 60s));
    expect_installed();
    EXPECT_TRUE(fs::status(user.shortcut()).permissions() ==
                (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                 fs::perms::others_read | fs::perms::others_exec));

    ASSERT_TRUE(press_until(
        k_button_click, [&] { return exited(); }, 15s));
    EXPECT_EQ(installer->wait(15s), 0);
    KillAtEnd launcher{launcher_started_in(user.default_install())};
    ASSERT_GT(launcher.pid, 0);
    // The process table: the installed file runs, from the install folder, after the
    // installer has gone.
    const auto proc = fs::path("/proc") / std::to_string(launcher.pid);
    EXPECT_EQ(link_target(proc / "exe"), (user.default_install() / "ZarnithRemake.exe").string());
    EXPECT_EQ(link_target(proc / "cwd"), user.default_install().string());
    EXPECT_TRUE(x11.wait_for_window(k_launcher_title, 20s)) << "the launcher shows no window";
}

TEST_F(Installer, WithAllMirrorsDownShowsTheErrorViewAndRetrySucceedsOnceOneIsUp) {
    start_installer();
    click(k_button_click);
    ASSERT_TRUE(wait_for_view(View::Error, 60s));
    EXPECT_FALSE(fs::exists(user.default_install() / "ZarnithRemake.exe"));
    EXPECT_TRUE(installer_running());

    auto third = start_mirror(2);
    ASSERT_TRUE(press_until(
        k_button_click,
        [&] {
            const auto now = view();
            return now == View::Progress || now == View::Done;
        },
        15s));
    ASSERT_TRUE(wait_for_view(View::Done, 60s));
    expect_installed();
}

TEST_F(Installer, ReinstallMovesARunningLauncherAsideAndItKeepsRunning) {
    // An earlier install whose launcher is running from the install folder.
    fs::create_directories(user.default_install());
    const auto placed = user.default_install() / "ZarnithRemake.exe";
    fs::copy_file(ZR_E2E_LAUNCHER, placed);
    struct stat before {};
    ASSERT_EQ(::stat(placed.c_str(), &before), 0);
    std::vector<std::string> environment;
    for (const auto& [key, value] : environment_of(user, x11.display()))
        environment.push_back(key + "=" + value);
    Subprocess old_launcher(placed, {}, {environment, user.default_install()});
    ASSERT_EQ(launcher_started_in(user.default_install()), old_launcher.pid());

    auto second = start_mirror(1);
    start_installer();
    click(k_button_click);
    ASSERT_TRUE(wait_for_view(View::Done, 60s));
    expect_installed();

    // The old file now has a moved-aside name in the same folder, and the old process runs it
    // from there.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(user.default_install())) {
        auto file = entry.path().filename().string();
        if (file.rfind("_update_old-", 0) == 0 && entry.path().extension() == ".exe")
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1U);
    struct stat moved {};
    ASSERT_EQ(::stat(aside.front().c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, before.st_ino);
    struct stat now {};
    ASSERT_EQ(::stat(placed.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, before.st_ino);
    const auto proc = fs::path("/proc") / std::to_string(old_launcher.pid());
    EXPECT_EQ(link_target(proc / "exe"), aside.front().string());
    EXPECT_EQ(link_target(proc / "cwd"), user.default_install().string());
}

TEST_F(Installer, BrowseOpensTheFolderDialogAndCancellingKeepsThePath) {
    auto second = start_mirror(1);
    start_installer();
    ASSERT_TRUE(other_windows().empty());

    click(k_browse);
    std::vector<std::string> dialogs;
    ASSERT_TRUE(eventually(
        [&] {
            dialogs = other_windows();
            return !dialogs.empty();
        },
        30s))
        << "no folder dialog appeared";
    ASSERT_EQ(dialogs.size(), 1U);
    x11.run("xdotool windowactivate --sync " + dialogs.front() + " key --clearmodifiers Escape");
    ASSERT_TRUE(eventually([&] { return other_windows().empty(); }, 20s))
        << "the folder dialog stayed open";

    // The path is still the default folder: that is where the install goes.
    ASSERT_TRUE(wait_for_view(View::Idle, 10s));
    click(k_button_click);
    ASSERT_TRUE(wait_for_view(View::Done, 60s));
    expect_installed();

    // Once the installation is over, the close control closes the window.
    click(k_close);
    EXPECT_EQ(installer->wait(15s), 0);
}

// Mirror 1 sends half of the launcher and then nothing: the download stays running (until the
// 30 s read time-out, which these tests never reach).
class StalledDownload : public Installer {
protected:
    std::unique_ptr<Mirror> first;

    void start_stalled_download() {
        const auto half = fs::file_size(served_launcher()) / 2;
        first = start_mirror(0, {"--fault", "/dl/ZarnithRemake.exe=stall:" + std::to_string(half)});
        start_installer();
        click(k_button_click);
        ASSERT_TRUE(eventually(
            [&] {
                auto frame = capture();
                return view_of(frame) == View::Progress && near(frame.at(k_track_start), k_accent);
            },
            60s))
            << "the download did not get under way";
    }
};

TEST_F(StalledDownload, TheCloseControlDoesNothingWhileBusyAndMinimiseMinimises) {
    start_stalled_download();
    click(k_close);
    // Nothing may happen: give a wrongly working close the time to act.
    EXPECT_FALSE(installer->wait(1500ms));
    EXPECT_EQ(x11.windows_named(k_installer_title).size(), 1U);
    EXPECT_EQ(view(), View::Progress);

    ASSERT_FALSE(minimised());
    click(k_minimise);
    EXPECT_TRUE(eventually([&] { return minimised(); }, 10s)) << "the window was not minimised";
    EXPECT_TRUE(installer_running());
}

TEST_F(StalledDownload, ClosingTheWindowDuringTheDownloadEndsWithZeroAtOnce) {
    start_stalled_download();
    const auto start = Clock::now();
    x11.run("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4");
    EXPECT_EQ(installer->wait(5s), 0);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(fs::exists(user.default_install() / "ZarnithRemake.exe"));
}

} // namespace
} // namespace zr::test

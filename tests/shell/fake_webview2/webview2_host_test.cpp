// The real ZarnithRemake-setup.exe under Wine, hosting the fake WebView2 runtime: what the host
// registers, how it answers the local scheme, how page calls, answers and event batches travel,
// what it refuses, and its window. Each run plays a short script of page actions and reads
// back the runtime's record (fake_webview2.cpp); one run covers several checks where they
// need the same page state.

#include "../../support/run_program_win32.h"
#include "../../support/subprocess.h"
#include "../../support/temp_folder.h"
#include "window_facts.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <shlobj.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::utf8;
using zr::test::write_text;

const char* const k_page = "zr://localhost/index.html";

fs::path installer() {
    return fs::path(ZR_TEST_BIN_DIR) / "ZarnithRemake-setup.exe";
}

// A Linux path as Windows programs under Wine name it: the Linux root is drive Z:.
std::wstring windows_path(const fs::path& linux_path) {
    std::wstring text = L"Z:" + linux_path.generic_wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

std::string local_app_data() {
    wchar_t* folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        return {};
    std::string text = utf8(folder);
    CoTaskMemFree(folder);
    return text;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// The environment of this process with `overrides` ("NAME=value") in place, and without the
// variables an override names alone ("NAME"), as a block for CreateProcessW.
std::wstring environment_with(const std::vector<std::wstring>& overrides) {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        const auto name = text.substr(0, text.find(L'=', 1));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
            return _wcsicmp(o.substr(0, o.find(L'=')).c_str(), name.c_str()) == 0;
        });
        if (!replaced)
            entries.push_back(text);
    }
    FreeEnvironmentStringsW(block);
    std::copy_if(overrides.begin(), overrides.end(), std::back_inserter(entries),
                 [](const auto& o) { return o.find(L'=') != std::wstring::npos; });
    std::wstring out;
    for (const auto& entry : entries)
        out += entry + L'\0';
    return out + L'\0';
}

// A message box the installer showed, as the player saw it.
struct Notice {
    std::string title;
    std::string text;
    // Whether the installer's own window was there, as the box's owner.
    bool over_the_window{false};
};

std::string window_text(HWND window) {
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return utf8(text);
}

std::wstring class_of(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// The visible message box (a top-level dialog of the system's class) of process `process`.
HWND message_box_of(DWORD process) {
    struct Search {
        DWORD process;
        HWND found{nullptr};
    } search{process};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s.process && IsWindowVisible(window) && class_of(window) == L"#32770") {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What a message box says: the texts of its static controls (its icon has none).
Notice read_notice(HWND box) {
    Notice notice{window_text(box), "", false};
    EnumChildWindows(
        box,
        [](HWND child, LPARAM context) -> BOOL {
            auto& text = *reinterpret_cast<std::string*>(context);
            if (_wcsicmp(class_of(child).c_str(), L"Static") == 0) {
                const std::string part = window_text(child);
                text += text.empty() || part.empty() ? part : "\n" + part;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&notice.text));
    HWND owner = GetWindow(box, GW_OWNER);
    notice.over_the_window = owner != nullptr && class_of(owner) == L"ZarnithRemakeSetupWindow" &&
                             IsWindowVisible(owner);
    return notice;
}

// How the installer finds the fake runtime: as a fixed-version runtime named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, or as the Evergreen runtime registered per machine or per
// user (written into the prefix's registry for the run; see EvergreenRegistration).
enum class Route { variable, machine_registration, user_registration };

struct RunOptions {
    Route route{Route::variable};
    std::vector<std::wstring> environment; // "NAME=value" for the installer, "NAME" to remove
    // The runtime's plan for making environments and controllers (fake_webview2.cpp,
    // environment_plan), null for a runtime whose creation works.
    Json creation{nullptr};
};

// One run of the installer with the fake runtime: started, then finished.
class InstallerRun {
public:
    InstallerRun(const fs::path& folder, const std::vector<Json>& script,
                 const RunOptions& options = {})
        : m_record(folder / "record") {
        std::string lines;
        for (const auto& action : script)
            lines += action.dump() + "\n";
        write_text(folder / "script", lines);
        std::vector<std::wstring> overrides{
            options.route == Route::variable
                ? L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=" + windows_path(ZR_FAKE_WEBVIEW2_FOLDER)
                : L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
            L"ZR_FAKE_WEBVIEW2_SCRIPT=" + (folder / "script").wstring(),
            L"ZR_FAKE_WEBVIEW2_RECORD=" + m_record.wstring(),
        };
        overrides.insert(overrides.end(), options.environment.begin(), options.environment.end());
        if (!options.creation.is_null()) {
            write_text(folder / "creation", options.creation.dump());
            overrides.push_back(L"ZR_FAKE_WEBVIEW2_CREATION=" + (folder / "creation").wstring());
        }
        const std::wstring environment = environment_with(overrides);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = L"ZarnithRemake-setup.exe";
        m_started = CreateProcessW(
            installer().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
            const_cast<wchar_t*>(environment.c_str()), folder.c_str(), &startup, &m_process);
        EXPECT_TRUE(m_started) << "cannot start the installer: error " << GetLastError();
    }
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;
    ~InstallerRun() {
        if (m_started) {
            TerminateProcess(m_process.hProcess, 999);
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
    }

    // Waits for the exit and answers its code. Each message box the installer shows on the
    // way is read and closed with its OK button, as a player would; a box sends no signal to
    // another process, so the wait looks for one between short waits for the exit. The limit
    // is a guard against a hung host, not a measurement.
    DWORD finish() {
        if (!m_started)
            return 999;
        const ULONGLONG deadline = GetTickCount64() + 60'000;
        std::set<HWND> answered;
        while (WaitForSingleObject(m_process.hProcess, 20) == WAIT_TIMEOUT) {
            if (GetTickCount64() > deadline) {
                ADD_FAILURE() << "the installer did not end; its record:\n" << read_text(m_record);
                return 998;
            }
            HWND box = message_box_of(m_process.dwProcessId);
            if (box == nullptr || !answered.insert(box).second)
                continue;
            m_notices.push_back(read_notice(box));
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        }
        DWORD code = 997;
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

    // The message boxes the installer showed, in order.
    const std::vector<Notice>& notices() const { return m_notices; }

    // The runtime's record, one object a line.
    std::vector<Json> record() const {
        std::vector<Json> lines;
        std::ifstream in(m_record, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(Json::parse(line));
        return lines;
    }

private:
    fs::path m_record;
    PROCESS_INFORMATION m_process{};
    bool m_started{false};
    std::vector<Notice> m_notices;
};

struct Played {
    DWORD code;
    std::vector<Json> record;
    std::vector<Notice> notices;
};

// Runs the installer through `script` to its end, with the runtime's `creation` plan, and
// answers its exit code, record and message boxes.
Played play_through(const std::vector<Json>& script, const Json& creation = nullptr,
                    RunOptions options = {}) {
    options.creation = creation;
    TempFolder folder;
    InstallerRun run(folder.path(), script, options);
    const DWORD code = run.finish();
    auto record = run.record();
    // Every call the runtime saw came on the UI thread.
    for (const auto& line : record)
        EXPECT_FALSE(line.contains("wrong_thread")) << line.dump();
    return {code, std::move(record), run.notices()};
}

// The same for a run that shows the player nothing but the page: its exit code and record.
std::pair<DWORD, std::vector<Json>> play(const std::vector<Json>& script,
                                         const RunOptions& options = {}) {
    auto played = play_through(script, options.creation, options);
    for (const auto& notice : played.notices)
        ADD_FAILURE() << "a message box: " << notice.title << ": " << notice.text;
    return {played.code, std::move(played.record)};
}

std::vector<Json> events(const std::vector<Json>& record, const std::string& name) {
    std::vector<Json> found;
    std::copy_if(record.begin(), record.end(), std::back_inserter(found),
                 [&](const Json& line) { return line.value("event", "") == name; });
    return found;
}

std::optional<Json> first(const std::vector<Json>& record, const std::string& name) {
    auto found = events(record, name);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::size_t index_of(const std::vector<Json>& record, const std::string& name) {
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i].value("event", "") == name)
            return i;
    }
    return record.size();
}

// The headers of a recorded response, by name.
std::map<std::string, std::string> headers_of(const Json& answer) {
    std::map<std::string, std::string> headers;
    for (const auto& line : answer.at("headers")) {
        const std::string text = line.get<std::string>();
        const auto colon = text.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = text.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        headers[text.substr(0, colon)] = value;
    }
    return headers;
}

// The nonce values of a content policy, in order.
std::vector<std::string> nonces(const std::string& policy) {
    std::vector<std::string> found;
    const std::regex nonce("'nonce-([^']+)'");
    for (std::sregex_iterator it(policy.begin(), policy.end(), nonce), end; it != end; ++it)
        found.push_back((*it)[1]);
    return found;
}

Json action(const char* what, Json fields = Json::object()) {
    fields["do"] = what;
    return fields;
}

Json call(int id, const char* name, Json args = Json::object()) {
    return action("call", {{"id", id}, {"name", name}, {"args", std::move(args)}});
}

// What the page should receive for each file of its build output.
struct PageFile {
    std::string path; // below zr://localhost
    std::string type;
    std::string bytes;
};

std::vector<PageFile> page_files() {
    const fs::path dist = fs::path(ZR_TEST_SOURCE_DIR) / "ui" / "dist";
    const std::map<std::string, std::string> types{
        {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
        {".png", "image/png"},    {".woff2", "font/woff2"},   {".woff", "font/woff"},
        {".svg", "image/svg+xml"}};
    std::vector<PageFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file())
            continue;
        const auto type = types.find(entry.path().extension().string());
        files.push_back({"/" + fs::relative(entry.path(), dist).generic_string(),
                         type != types.end() ? type->second : "application/octet-stream",
                         read_text(entry.path())});
    }
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return files;
}

// --- The page and its local scheme ------------------------------------------------------------

TEST(Webview2Host, RegistersTheSchemeAndServesEveryFileOfThePage) {
    const auto files = page_files();
    ASSERT_FALSE(files.empty());
    std::vector<Json> script;
    for (const auto& file : files)
        script.push_back(action("request", {{"uri", "zr://localhost" + file.path}}));
    // Unknown paths and the other fallbacks end at the document.
    for (const char* path : {"/", "/settings", "/logo", "/Index.html", "/index.html?v=1"})
        script.push_back(action("request", {{"uri", std::string("zr://localhost") + path}}));
    script.push_back(action("close"));
    const auto [code, record] = play(script);
    EXPECT_EQ(code, 0u);

    // The scheme as designed: zr with an authority, not secure; the runtime's target version.
    const auto environment = first(record, "environment");
    ASSERT_TRUE(environment);
    const Json& options = environment->at("options");
    EXPECT_EQ(options.value("target_version", ""), ZR_WEBVIEW2_TARGET_VERSION);
    ASSERT_TRUE(options.at("schemes").is_array()) << options.dump();
    ASSERT_EQ(options.at("schemes").size(), 1u);
    const Json& scheme = options.at("schemes").front();
    EXPECT_EQ(scheme.value("name", ""), "zr");
    EXPECT_EQ(scheme.value("has_authority", false), true);
    EXPECT_EQ(scheme.value("treat_as_secure", true), false);
    EXPECT_NE(environment->value("apartment", ""), "other");
    EXPECT_NE(environment->value("apartment", ""), "none");

    // Found through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, which names a fixed-version runtime.
    EXPECT_EQ(environment->value("runtime_type", -1), 1);
    // The data folder below the local application data folder, not beside the executable.
    EXPECT_EQ(environment->value("data_folder", ""),
              local_app_data() + "\\ZarnithRemake-setup\\WebView2");

    const auto filters = events(record, "filter");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].value("uri", ""), "zr://*");
    EXPECT_EQ(filters[0].value("context", -1), 0); // every kind of resource

    // The bridge script before the first navigation, which goes to the page.
    const std::size_t script_added = index_of(record, "add_script");
    const std::size_t navigated = index_of(record, "navigate");
    ASSERT_LT(script_added, record.size());
    ASSERT_LT(navigated, record.size());
    EXPECT_LT(script_added, navigated);
    EXPECT_EQ(record[script_added].value("navigations_before", -1), 0);
    EXPECT_NE(record[script_added].value("script", "").find("chrome.webview"), std::string::npos);
    EXPECT_EQ(record[navigated].value("uri", ""), k_page);
    EXPECT_EQ(record[navigated].value("scripts_before", 0), 1);

    // The first response is the document of the navigation, the rest follow the script.
    const auto responses = events(record, "response");
    ASSERT_EQ(responses.size(), 1 + files.size() + 5);
    std::vector<std::string> policies;
    auto check_document = [&](const Json& response, const std::string& uri) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(response.value("uri", ""), uri);
        ASSERT_TRUE(response.value("filtered", false));
        const Json& answer = response.at("answer");
        ASSERT_TRUE(answer.is_object()) << response.dump();
        EXPECT_EQ(answer.value("status", 0), 200);
        auto headers = headers_of(answer);
        EXPECT_EQ(headers["Content-Type"], "text/html");
        EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(headers["Cache-Control"], "no-store");
        const std::string policy = headers["Content-Security-Policy"];
        EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self' 'unsafe-inline'", 0), 0u)
            << policy;
        // The document's nonce placeholder is filled with the policy's nonce.
        const auto made = nonces(policy);
        ASSERT_FALSE(made.empty()) << policy;
        const std::string body = unhex(answer.value("body_hex", ""));
        EXPECT_NE(body.find("nonce=\"" + made.back() + "\""), std::string::npos);
        policies.push_back(policy);
    };
    check_document(responses[0], k_page);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        const Json& response = responses[1 + i];
        if (file.type == "text/html") {
            check_document(response, "zr://localhost" + file.path);
            continue;
        }
        SCOPED_TRACE(file.path);
        EXPECT_EQ(response.value("uri", ""), "zr://localhost" + file.path);
        const Json& answer = response.at("answer");
        ASSERT_TRUE(answer.is_object()) << response.dump();
        EXPECT_EQ(answer.value("status", 0), 200);
        EXPECT_EQ(answer.value("reason", ""), "OK");
        auto headers = headers_of(answer);
        EXPECT_EQ(headers["Content-Type"], file.type);
        EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(headers["Cache-Control"], "no-store");
        EXPECT_EQ(headers.count("Content-Security-Policy"), 0u);
        EXPECT_TRUE(answer.value("body_hex", "") == hex(file.bytes)) << "the body differs";
    }
    const char* const fallbacks[] = {"/", "/settings", "/logo", "/Index.html", "/index.html?v=1"};
    for (std::size_t i = 0; i < 5; ++i)
        check_document(responses[1 + files.size() + i],
                       std::string("zr://localhost") + fallbacks[i]);
    // Fresh nonces for every load of the document.
    std::set<std::string> distinct;
    for (const auto& policy : policies)
        distinct.insert(nonces(policy).back());
    EXPECT_EQ(distinct.size(), policies.size());

    // The settings as designed, each put once.
    std::map<std::string, Json> settings;
    for (const auto& line : events(record, "setting"))
        settings[line.value("name", "")] = line.at("value");
    const std::map<std::string, Json> expected{
        {"AreDevToolsEnabled", false},
        {"IsStatusBarEnabled", false},
        {"AreHostObjectsAllowed", false},
        {"IsScriptEnabled", true},
        {"IsWebMessageEnabled", true},
        {"IsZoomControlEnabled", false},
        {"AreBrowserAcceleratorKeysEnabled", false},
        {"IsPinchZoomEnabled", false},
        {"IsSwipeNavigationEnabled", false},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(settings[name], value) << name;
    // General autofill keeps its default.
    EXPECT_EQ(settings.count("IsGeneralAutofillEnabled") == 0 ||
                  settings["IsGeneralAutofillEnabled"] == true,
              true);

    // Dark from the start: the controller's options or its own colour, opaque #0D0D0D.
    const Json dark = {255, 13, 13, 13};
    const auto created = first(record, "create_controller");
    ASSERT_TRUE(created);
    bool dark_early = created->value("with_options", false) &&
                      created->at("options").value("background", Json()) == dark;
    for (const auto& line : events(record, "background_variable"))
        dark_early = dark_early || line.value("value", "") == "FF0D0D0D";
    EXPECT_TRUE(dark_early) << created->dump();

    // Closed through the window: the controller closes with it.
    bool closed = false;
    for (const auto& line : events(record, "controller"))
        closed = closed || line.value("call", "") == "Close";
    EXPECT_TRUE(closed);
}

// --- The bridge -------------------------------------------------------------------------------

TEST(Webview2Host, CarriesCallsAnswersAndEventBatchesInOrder) {
    const Json delivered = Json{{"delivered", true}}.dump();
    const std::vector<Json> script{
        call(1, "get_default_path"),
        action("wait_posted", {{"count", 1}}),
        call(2, "app.version"),
        action("wait_posted", {{"count", 2}}),
        // An event, then the answer of the call that sent it.
        call(3, "event.emit", {{"event", "probe"}, {"payload", {{"n", 1}}}}),
        action("wait_posted", {{"count", 4}}),
        // The batch is not acknowledged yet: nothing more may come, not even an answer, nor
        // after an acknowledgement from another origin. The host posts its answer's drain while
        // it takes the call, before the runtime queues the script's next action, so a host that
        // did not hold it would have posted it by the mark.
        call(4, "event.emit", {{"event", "probe"}, {"payload", {{"n", 2}}}}),
        action("message", {{"source", "https://example.com/"}, {"text", delivered}}),
        action("mark", {{"name", "held"}}),
        action("message", {{"text", delivered}}),
        action("wait_posted", {{"count", 6}}),
        action("message", {{"text", delivered}}),
        // A call from another origin is refused under its id; a message that is not a string
        // is dropped.
        action("message", {{"source", "https://example.com/"},
                           {"text", Json{{"id", 5}, {"name", "app.name"}, {"args", {}}}.dump()}}),
        action("message", {{"json", {{"id", 6}, {"name", "app.name"}, {"args", {}}}}}),
        action("mark", {{"name", "dropped"}}),
        // A call of the page's own after them is answered again.
        call(7, "app.name"),
        action("wait_posted", {{"count", 8}}),
        action("close"),
    };
    const auto [code, record] = play(script);
    EXPECT_EQ(code, 0u);
    std::vector<Json> posted;
    for (const auto& line : events(record, "posted")) {
        EXPECT_TRUE(line.value("valid_json", false)) << line.dump();
        posted.push_back(line.at("message"));
    }
    const Json probe1 = Json::array({Json::array({"probe", R"({"n":1})"})});
    const Json probe2 = Json::array({Json::array({"probe", R"({"n":2})"})});
    const std::vector<Json> expected{
        {{"id", 1}, {"ok", local_app_data() + "\\ZarnithRemake"}},
        {{"id", 2}, {"ok", "0.0.1"}},
        {{"events", probe1}},
        {{"id", 3}, {"ok", nullptr}},
        {{"events", probe2}},
        {{"id", 4}, {"ok", nullptr}},
        {{"id", 5}, {"err", "calls are accepted from the installer's page only"}},
        {{"id", 7}, {"ok", "ZarnithRemake-setup"}},
    };
    ASSERT_EQ(posted.size(), expected.size()) << Json(posted).dump();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(posted[i], expected[i]) << i;
    const auto marks = events(record, "mark");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].value("posted", -1), 4); // held until the acknowledgement
    EXPECT_EQ(marks[1].value("posted", -1), 7); // the refusal alone: no answer to the other
    EXPECT_TRUE(events(record, "execute_script").empty());
}

// --- What the host refuses --------------------------------------------------------------------

TEST(Webview2Host, LocksNavigationRefusesWindowsAndPermissionsAndTrimsTheContextMenu) {
    struct Navigation {
        const char* uri;
        bool frame;
        bool cancelled;
    };
    const Navigation navigations[] = {
        {"https://example.com/", false, true},       {"https://example.com/frame.html", true, true},
        {"file:///C:/windows/win.ini", false, true}, {"zr://elsewhere/index.html", false, true},
        {"zr://localhost/index.html", false, false},
    };
    struct Menu {
        std::vector<std::string> offered;
        std::vector<std::string> kept;
        bool handled;
    };
    const Menu menus[] = {
        {{"back", "cut", "copy", "paste", "selectAll", "reload", "inspectElement"},
         {"cut", "copy", "paste", "selectAll"},
         false},
        {{"copy", "saveImageAs"}, {"copy"}, false},
        {{"back", "forward", "reload", "print", "inspectElement"}, {}, true},
    };
    // Microphone, camera, geolocation, notifications, clipboard reading, autoplay.
    const int permissions[] = {1, 2, 3, 4, 6, 9};
    std::vector<Json> script;
    for (const auto& n : navigations)
        script.push_back(action("navigate", {{"uri", n.uri}, {"frame", n.frame}}));
    script.push_back(action("new_window", {{"uri", "https://example.com/"}}));
    for (int kind : permissions)
        script.push_back(action("permission", {{"kind", kind}}));
    for (const auto& menu : menus)
        script.push_back(action("context_menu", {{"items", menu.offered}}));
    // A render process that ends brings the page back: its document is the second one served.
    script.push_back(action("process_failed", {{"kind", "render"}}));
    script.push_back(action("wait_responses", {{"count", 2}}));
    script.push_back(action("close"));
    const auto [code, record] = play(script);
    EXPECT_EQ(code, 0u);

    auto starting = events(record, "navigation_starting");
    // The first is the host's own navigation to the page; the reload's comes last.
    ASSERT_EQ(starting.size(), 1 + std::size(navigations) + 1);
    EXPECT_FALSE(starting.front().value("cancel", true));
    for (std::size_t i = 0; i < std::size(navigations); ++i) {
        EXPECT_EQ(starting[1 + i].value("uri", ""), navigations[i].uri);
        EXPECT_EQ(starting[1 + i].value("cancel", false), navigations[i].cancelled)
            << navigations[i].uri;
    }
    const auto window = first(record, "new_window");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->value("handled", false));
    EXPECT_FALSE(window->value("new_window", true));
    const auto asked = events(record, "permission");
    ASSERT_EQ(asked.size(), std::size(permissions));
    for (const auto& line : asked)
        EXPECT_EQ(line.value("state", -1), 2) << line.dump(); // COREWEBVIEW2_PERMISSION_STATE_DENY
    const auto opened = events(record, "context_menu");
    ASSERT_EQ(opened.size(), std::size(menus));
    for (std::size_t i = 0; i < std::size(menus); ++i) {
        EXPECT_EQ(opened[i].at("items"), Json(menus[i].kept)) << i;
        EXPECT_EQ(opened[i].value("handled", !menus[i].handled), menus[i].handled) << i;
    }
    // The reload navigates to the page again and fetches a document with fresh nonces.
    EXPECT_EQ(events(record, "reload").size(), 1u);
    EXPECT_EQ(starting.back().value("uri", ""), k_page);
    EXPECT_FALSE(starting.back().value("cancel", true));
    EXPECT_EQ(events(record, "response").size(), 2u);
}

// --- When the web view fails ------------------------------------------------------------------

// The reloads a render process that keeps ending gets within a minute (the shell core's
// k_reloads_per_period).
constexpr std::size_t k_reload_budget = 3;

// What the bridge script posts as soon as a document exists.
const char* const k_ready_message = R"({"ready":true})";

// Where the notices send the player for the runtime.
const char* const k_runtime_page = "https://developer.microsoft.com/microsoft-edge/webview2/";

std::string data_folder() {
    return local_app_data() + "\\ZarnithRemake-setup\\WebView2";
}

// What a notice must tell the player: where to get the runtime again, which folder cannot be
// used, and the code of the failure ("" where none is due).
struct Told {
    bool runtime_page;
    bool folder;
    std::string code;
};

void check_notice(const Notice& notice, const Told& told) {
    SCOPED_TRACE(notice.text);
    EXPECT_EQ(notice.title, "ZarnithRemake-setup");
    // In Russian, as every text of the installer.
    EXPECT_NE(notice.text.find("\xd0"), std::string::npos);
    EXPECT_EQ(notice.text.find(k_runtime_page) != std::string::npos, told.runtime_page);
    EXPECT_EQ(notice.text.find(data_folder()) != std::string::npos, told.folder);
    if (!told.code.empty()) {
        EXPECT_NE(notice.text.find(told.code), std::string::npos);
    }
}

Json environments(std::vector<Json> plans) {
    return {{"environments", std::move(plans)}};
}

// A run whose web view cannot come up: one notice over the dark window, then 101. The
// environments and controller attempts the host made are in the record.
struct CreationCase {
    const char* name;
    Json creation;
    std::size_t environments;
    std::size_t controllers;
    Told told;
};

void check_creation_failure(const CreationCase& c) {
    SCOPED_TRACE(c.name);
    const auto played = play_through({}, c.creation);
    EXPECT_EQ(played.code, 101u);
    EXPECT_EQ(events(played.record, "environment").size(), c.environments);
    EXPECT_EQ(events(played.record, "controller_attempt").size(), c.controllers);
    ASSERT_EQ(played.notices.size(), 1u);
    check_notice(played.notices[0], c.told);
    EXPECT_TRUE(played.notices[0].over_the_window);
    EXPECT_TRUE(events(played.record, "document").empty());
}

TEST(Webview2Host, TellsThePlayerToReinstallARuntimeThatCannotStart) {
    const CreationCase cases[] = {
        {"the runtime cannot start",
         environments({{{"returns", "E_FAIL"}}}),
         1,
         0,
         {true, false, "0x80004005"}},
        // The documentation's one retry, from a new environment.
        {"no environment twice",
         environments({{{"completes", "E_FAIL"}}, {{"completes", "E_FAIL"}}}),
         2,
         0,
         {true, false, "0x80004005"}},
        {"no controller on either environment",
         environments({{{"controllers", "E_FAIL"}}, {{"controllers", "E_FAIL"}}}),
         2,
         2,
         {true, false, "0x80004005"}},
    };
    for (const auto& c : cases)
        check_creation_failure(c);
}

TEST(Webview2Host, TellsThePlayerWhichDataFolderTheRuntimeCannotUse) {
    const CreationCase cases[] = {
        {"access denied",
         environments({{{"returns", "E_ACCESSDENIED"}}}),
         1,
         0,
         {false, true, "0x80070005"}},
        {"a file in its place",
         environments({{{"returns", "ERROR_FILE_EXISTS"}}}),
         1,
         0,
         {false, true, "0x80070050"}},
        // "In rare cases the creation can fail with E_UNEXPECTED if runtime does not have
        // permissions to the user data folder."
        {"no permission for the runtime",
         environments({{{"controllers", "E_UNEXPECTED"}}, {{"controllers", "E_UNEXPECTED"}}}),
         2,
         2,
         {false, true, "0x8000FFFF"}},
        // Held by a runtime started with other options: no retry mends it.
        {"held by another runtime",
         environments({{{"controllers", "ERROR_INVALID_STATE"}}}),
         1,
         1,
         {false, true, "0x8007139F"}},
    };
    for (const auto& c : cases)
        check_creation_failure(c);
}

TEST(Webview2Host, RetriesFromANewEnvironmentAndWaitsForCreationToComplete) {
    // An environment whose runtime was updated away makes no controller any more; a new one
    // does. A creation that completes long after its call (the runtime starts its processes
    // meanwhile) is waited for.
    struct Case {
        const char* name;
        Json creation;
        std::size_t environments;
        std::size_t controllers;
    };
    const Case cases[] = {
        {"an environment that no longer works", environments({{{"controllers", "E_FAIL"}}}), 2, 2},
        {"late completions",
         environments({{{"after_ms", 300}, {"controllers", Json::array({{{"after_ms", 300}}})}}}),
         1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto played = play_through({action("close")}, c.creation);
        EXPECT_EQ(played.code, 0u);
        EXPECT_TRUE(played.notices.empty());
        EXPECT_EQ(events(played.record, "environment").size(), c.environments);
        EXPECT_EQ(events(played.record, "controller_attempt").size(), c.controllers);
        EXPECT_EQ(events(played.record, "document").size(), 1u);
    }

    // The player closes the window while the controller is still being made: the creation
    // ends with E_ABORT, and the run ends as a close does, without a word.
    const auto closed = play_through(
        {},
        environments({{{"controllers", Json::array({{{"hold", true}, {"close_window", true}}})}}}));
    EXPECT_EQ(closed.code, 0u);
    EXPECT_TRUE(closed.notices.empty());
    const auto completed = first(closed.record, "controller_completed");
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->value("hresult", 0u), static_cast<std::uint32_t>(E_ABORT));
    EXPECT_EQ(events(closed.record, "controller_attempt").size(), 1u);
}

TEST(Webview2Host, TellsThePlayerWhenTheBrowserProcessEnds) {
    const auto played = play_through({action("process_failed", {{"kind", "browser"}})});
    EXPECT_EQ(played.code, 101u);
    EXPECT_EQ(events(played.record, "process_failed").size(), 1u);
    ASSERT_EQ(played.notices.size(), 1u);
    check_notice(played.notices[0], {true, false, ""});
    EXPECT_TRUE(played.notices[0].over_the_window);
    // Nothing is asked of the closed web view afterwards.
    EXPECT_TRUE(events(played.record, "call_after_browser_exit").empty());
}

// Run by its own test in a Wine prefix of its own (run-at-dpi 96): a file stands where the
// installer's folder of local data goes, so that the data folder cannot be made. The player is
// told which folder, before any window opens.
TEST(Webview2HostInItsOwnPrefix, TellsWhichDataFolderCannotBeMade) {
    wchar_t* local = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    const fs::path blocker = fs::path(local) / "ZarnithRemake-setup";
    CoTaskMemFree(local);
    ASSERT_FALSE(fs::exists(blocker)) << "this test needs a prefix of its own (run-at-dpi)";
    write_text(blocker, "a file, not a folder");
    const auto played = play_through({});
    fs::remove(blocker);
    EXPECT_EQ(played.code, 101u);
    ASSERT_EQ(played.notices.size(), 1u);
    check_notice(played.notices[0], {false, true, ""});
    EXPECT_FALSE(played.notices[0].over_the_window);
    EXPECT_TRUE(events(played.record, "environment").empty());
}

TEST(Webview2Host, ReloadsARenderProcessThatKeepsFailingOnlyAFewTimes) {
    // The render process ends, and every one started for the reloads fails to launch (an
    // antivirus, a broken runtime): the host reloads a few times, then tells the player.
    const auto played = play_through({action(
        "process_failed", {{"kind", "render"}, {"reason", "crashed"}, {"relaunch_fails", -1}})});
    EXPECT_EQ(played.code, 101u);
    EXPECT_TRUE(events(played.record, "reloads_without_end").empty());
    EXPECT_EQ(events(played.record, "reload").size(), k_reload_budget);
    ASSERT_EQ(played.notices.size(), 1u);
    check_notice(played.notices[0], {true, false, ""});
    EXPECT_TRUE(played.notices[0].over_the_window);
}

// --- A render process that ends during an install ---------------------------------------------

fs::path known_folder(const KNOWNFOLDERID& id) {
    wchar_t* folder = nullptr;
    const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder));
    fs::path path = found ? fs::path(folder) : fs::path();
    CoTaskMemFree(folder);
    return path;
}

// The release of the install tests, served by the installer's second mirror (plain HTTP on its
// fixed loopback port) one byte of the launcher every 40 ms, so that the download sends progress
// for seconds: long enough to end the page's render process in the middle of it.
class TricklingRelease {
public:
    TricklingRelease() {
        const fs::path release = fs::path(ZR_TEST_SOURCE_DIR) / "tests/fixtures/release";
        m_launcher = read_text(release / "ZarnithRemake.exe");
        write_text(m_root / "dl/ZarnithRemake.exe", m_launcher);
        write_text(m_root / "dl/zarnith-launcher.json",
                   read_text(release / "zarnith-launcher.json"));
        m_mirror.emplace(m_root.path(),
                         std::vector<std::string>{"--fault", "/dl/ZarnithRemake.exe=trickle:40"},
                         47802);
    }
    const std::string& launcher() const { return m_launcher; }

private:
    TempFolder m_root;
    std::string m_launcher;
    std::optional<zr::test::Mirror> m_mirror;
};

// What the page received, in order, as the runtime delivered it: {document, message}.
std::vector<std::pair<int, Json>> delivered(const std::vector<Json>& record) {
    std::vector<std::pair<int, Json>> out;
    for (const auto& line : events(record, "delivered"))
        out.emplace_back(line.value("document", 0), line.at("message"));
    return out;
}

// Run in a test of its own (the mirror's fixed port, the prefix's settings file).
TEST(Webview2HostInstall, ProgressAndTheAnswerComeBackAfterTheRenderProcessEnds) {
    TricklingRelease release;
    TempFolder install;
    const fs::path settings = known_folder(FOLDERID_RoamingAppData) / "ZarnithRemake";
    fs::remove_all(settings);
    const std::string install_path = utf8(install.path().native());
    const auto played = play_through({
        // The page from here on, as the bridge script plays it in every document.
        action("bridge", {{"ready", k_ready_message}}),
        call(1, "start_install", {{"installPath", install_path}}),
        action("wait_delivered", {{"count", 3}}),
        // The player ends the page's render process from Task Manager. The runtime starts a
        // new one for the reload, which takes its time while the install goes on (a report
        // every 40 ms): a host that posts meanwhile posts into the navigation.
        action("process_failed",
               {{"kind", "render"}, {"reason", "terminated"}, {"relaunch_ms", 400}}),
        action("wait_document", {{"count", 2}}),
        action("wait_delivered", {{"id", 1}}),
        action("close"),
    });
    fs::remove_all(settings);
    EXPECT_EQ(played.code, 0u);
    EXPECT_TRUE(played.notices.empty());
    EXPECT_EQ(events(played.record, "reload").size(), 1u);
    // From the end of the render process until the new document says it is ready, the shell
    // holds what it sends: nothing goes into the dead document or the reload's navigation, where
    // it would be discarded. Then the new document shows progress, and the answer follows.
    for (const auto& line : events(played.record, "discarded"))
        ADD_FAILURE() << "lost: " << line.dump();
    bool progress_again = false;
    std::optional<Json> answer;
    for (const auto& [document, message] : delivered(played.record)) {
        if (document != 2)
            continue;
        for (const auto& event : message.value("events", Json::array()))
            progress_again = progress_again || event.at(0) == "install-progress";
        if (message.contains("id"))
            answer = message;
    }
    EXPECT_TRUE(progress_again);
    EXPECT_EQ(answer, Json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_TRUE(read_text(install.path() / "ZarnithRemake.exe") == release.launcher());
}

// --- The window -------------------------------------------------------------------------------

// The 32-pixel image of the executable's icon group, as Wine draws it.
zr::fake::IconPixels installer_icon() {
    HMODULE module = LoadLibraryExW(installer().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return {};
    auto* icon = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    auto pixels = zr::fake::icon_pixels(icon);
    if (icon != nullptr)
        DestroyIcon(icon);
    FreeLibrary(module);
    return pixels;
}

// The window's facts at `dpi`, checked against the logical size 500 x 320.
void check_window(const Json& facts, UINT dpi) {
    SCOPED_TRACE(Json({{"outer", facts.at("outer")},
                       {"work_area", facts.at("work_area")},
                       {"style", facts.at("style")}})
                     .dump());
    EXPECT_EQ(facts.value("dpi", 0u), dpi);
    EXPECT_EQ(facts.at("client"), Json::array({MulDiv(500, static_cast<int>(dpi), 96),
                                               MulDiv(320, static_cast<int>(dpi), 96)}));
    const auto style = facts.value("style", 0u);
    EXPECT_EQ(style & WS_THICKFRAME, 0u) << "resizable";
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0u) << "maximizable";
    EXPECT_NE(style & WS_MINIMIZEBOX, 0u) << "not minimizable";
    EXPECT_EQ(facts.value("ex_style", 0u) & WS_EX_TOPMOST, 0u);
    EXPECT_TRUE(facts.value("visible", false));
    EXPECT_FALSE(facts.value("iconic", true));
    EXPECT_EQ(facts.value("title", ""), "ZarnithRemake");
    // Centred in the work area (to the pixel, either way of an odd difference).
    const auto outer = facts.at("outer");
    const auto work = facts.at("work_area");
    const int left_gap = outer[0].get<int>() - work[0].get<int>();
    const int right_gap = work[2].get<int>() - outer[2].get<int>();
    const int top_gap = outer[1].get<int>() - work[1].get<int>();
    const int bottom_gap = work[3].get<int>() - outer[3].get<int>();
    EXPECT_LE(std::abs(left_gap - right_gap), 1) << facts.dump();
    EXPECT_LE(std::abs(top_gap - bottom_gap), 1) << facts.dump();
}

TEST(Webview2Host, OpensItsWindowAndMinimisesOnThePagesCall) {
    const std::vector<Json> script{
        action("window"),
        call(1, "window.minimize"),
        action("wait_posted", {{"count", 1}}),
        action("window"),
        action("close"),
    };
    const auto [code, record] = play(script);
    EXPECT_EQ(code, 0u);
    const auto facts = events(record, "window");
    ASSERT_EQ(facts.size(), 2u);
    check_window(facts[0], 96);
    // The class icon is the 32-pixel image of the executable's icon group.
    const auto expected = installer_icon();
    ASSERT_EQ(expected.width, 32);
    const Json& icon = facts[0].at("icon");
    EXPECT_EQ(icon.value("width", 0), 32);
    EXPECT_EQ(icon.value("height", 0), 32);
    EXPECT_TRUE(icon.value("bgra_hex", "") == expected.bgra_hex) << "the icon's pixels differ";
    EXPECT_TRUE(facts[0].value("small_icon", false));
    // The controller fills the client area from the start.
    std::optional<Json> bounds;
    for (const auto& line : events(record, "controller")) {
        if (!bounds && line.value("call", "") == "put_Bounds")
            bounds = line.at("value");
    }
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, Json::array({0, 0, 500, 320}));

    EXPECT_EQ(first(record, "posted")->at("message"), Json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_TRUE(facts[1].value("iconic", false));
}

TEST(Webview2Host, GivesEachInstanceAWindowOfItsOwn) {
    TempFolder first_folder;
    TempFolder second_folder;
    // Neither closes before the other has seen both windows, whichever page loads first.
    auto script = [](const TempFolder& own, const TempFolder& other) {
        return std::vector<Json>{
            action("wait_windows", {{"count", 2}}),
            action("touch", {{"uri", (own.path() / "seen-both").string()}}),
            action("wait_file", {{"uri", (other.path() / "seen-both").string()}}),
            action("close"),
        };
    };
    InstallerRun first_run(first_folder.path(), script(first_folder, second_folder));
    InstallerRun second_run(second_folder.path(), script(second_folder, first_folder));
    EXPECT_EQ(first_run.finish(), 0u);
    EXPECT_EQ(second_run.finish(), 0u);
    for (const auto& run_record : {first_run.record(), second_run.record()}) {
        const auto seen = first(run_record, "windows");
        ASSERT_TRUE(seen);
        const auto processes = seen->at("processes");
        ASSERT_EQ(processes.size(), 2u);
        EXPECT_NE(processes[0], processes[1]);
    }
}

// Run by its own test in a Wine prefix whose LogPixels is 144 (run-at-dpi): a window of 150 %.
TEST(Webview2HostAt144Dpi, ScalesItsWindow) {
    DWORD pixels = 0;
    DWORD size = sizeof pixels;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels",
                           RRF_RT_REG_DWORD, nullptr, &pixels, &size),
              ERROR_SUCCESS);
    ASSERT_EQ(pixels, 144u) << "this test needs a prefix at 144 DPI (run-at-dpi)";
    const auto [code, record] = play({action("window"), action("close")});
    EXPECT_EQ(code, 0u);
    const auto facts = first(record, "window");
    ASSERT_TRUE(facts);
    check_window(*facts, 144);
}

// --- The page at every display scale and text size ---------------------------------------

// The prefix's display scale (LogPixels), which run-at-dpi sets and names in ZR_TEST_DPI.
UINT prefix_dpi() {
    DWORD pixels = 0;
    DWORD size = sizeof pixels;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", RRF_RT_REG_DWORD,
                     nullptr, &pixels, &size) != ERROR_SUCCESS)
        return 0;
    return pixels;
}

// The user's text size (Settings, Accessibility, Text size) in this prefix, as Windows keeps it.
void set_text_size(DWORD percent) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility",
                              L"TextScaleFactor", REG_DWORD, &percent, sizeof percent),
              ERROR_SUCCESS);
}

// What the page sees, checked against the whole 500 x 320 CSS-pixel page at `ratio`.
void check_page(const Json& page, double ratio) {
    SCOPED_TRACE(page.dump());
    EXPECT_DOUBLE_EQ(page.value("device_pixel_ratio", 0.0), ratio);
    const Json& viewport = page.at("viewport");
    EXPECT_NEAR(viewport[0].get<double>(), 500.0, 0.01);
    EXPECT_NEAR(viewport[1].get<double>(), 320.0, 0.01);
}

// Run by its own tests, one a display scale, each in a prefix of its own (run-at-dpi): at every
// Windows text size the whole page is shown, and its devicePixelRatio is the shell's scale
// factor; a text size changed while the installer runs and a move to a monitor of another
// scale keep it so.
TEST(Webview2HostAtDisplayScale, ShowsTheWholePageAtEveryTextSize) {
    const UINT dpi = prefix_dpi();
    const char* named = std::getenv("ZR_TEST_DPI");
    ASSERT_NE(named, nullptr) << "this test needs a prefix of its own (run-at-dpi)";
    ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(named)));
    const double scale = dpi / 96.0;
    const UINT other_dpi = dpi == 192 ? 96 : 192;
    for (const DWORD text : {100, 125, 150, 175, 200, 225}) {
        SCOPED_TRACE("text size " + std::to_string(text) + " %");
        set_text_size(text);
        const auto [code, record] = play({
            call(1, "window.scale_factor"),
            action("wait_posted", {{"count", 1}}),
            action("page"),
            action("window"),
            action("text_scale", {{"percent", text == 225 ? 100 : 225}}),
            action("page"),
            action("move_to_monitor", {{"dpi", other_dpi}}),
            action("page"),
            action("window"),
            action("close"),
        });
        EXPECT_EQ(code, 0u);
        const auto answer = first(record, "posted");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at("message"), Json({{"id", 1}, {"ok", scale}}));
        const auto pages = events(record, "page");
        ASSERT_EQ(pages.size(), 3u);
        check_page(pages[0], scale);
        check_page(pages[1], scale);
        check_page(pages[2], other_dpi / 96.0);
        const auto windows = events(record, "window");
        ASSERT_EQ(windows.size(), 2u);
        check_window(windows[0], dpi);
        // The window keeps its logical size on the other monitor (Wine keeps answering the
        // first monitor's DPI for it, so only the size is checked).
        EXPECT_EQ(windows[1].at("client"),
                  Json::array({MulDiv(500, static_cast<int>(other_dpi), 96),
                               MulDiv(320, static_cast<int>(other_dpi), 96)}));
    }
    set_text_size(100);
}

// --- Minimised and restored ----------------------------------------------------------------

TEST(Webview2Host, KeepsItsBoundsAndHidesTheViewWhileMinimised) {
    const std::vector<Json> script{
        call(1, "window.minimize"),
        action("wait_posted", {{"count", 1}}),
        action("window"),
        action("page"),
        // The page still answers while minimised, as a download keeps reporting.
        call(2, "app.name"),
        action("wait_posted", {{"count", 2}}),
        action("restore"),
        action("window"),
        action("page"),
        action("close"),
    };
    const auto [code, record] = play(script);
    EXPECT_EQ(code, 0u);
    const auto facts = events(record, "window");
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_TRUE(facts[0].value("iconic", false));
    EXPECT_FALSE(facts[1].value("iconic", true));
    const auto pages = events(record, "page");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_FALSE(pages[0].value("visible", true)) << "the view is shown while minimised";
    EXPECT_TRUE(pages[1].value("visible", false)) << "the view is hidden after the restore";
    check_page(pages[1], 1.0);
    // The view's bounds are the 500 x 320 client area throughout: never the iconic window's.
    std::vector<Json> bounds;
    std::vector<bool> visibility;
    for (const auto& line : events(record, "controller")) {
        if (line.value("call", "") == "put_Bounds")
            bounds.push_back(line.at("value"));
        if (line.value("call", "") == "put_IsVisible")
            visibility.push_back(line.value("value", false));
    }
    ASSERT_FALSE(bounds.empty());
    for (const auto& value : bounds)
        EXPECT_EQ(value, Json::array({0, 0, 500, 320}));
    EXPECT_EQ(visibility, (std::vector<bool>{true, false, true}));
    const auto answers = events(record, "posted");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].at("message"), Json({{"id", 2}, {"ok", "ZarnithRemake-setup"}}));
}

// --- The local scheme's URIs as the runtime normalizes them ---------------------------------

TEST(Webview2Host, AnswersRequestsAsTheRuntimeNormalizesTheirUris) {
    struct Row {
        const char* asked; // as the page writes it
        const char* seen;  // what the filter and the handler get
        bool filtered;
        int status;
        bool document; // the page's document (also every unknown path's answer)
    };
    const Row rows[] = {
        {"ZR://LocalHost/index.html", "zr://localhost/index.html", true, 200, true},
        {"zr://localhost/index.html#settings", "zr://localhost/index.html", true, 200, true},
        {"zr://localhost/assets/../index.html", "zr://localhost/index.html", true, 200, true},
        {"zr://localhost/%69ndex.html", "zr://localhost/index.html", true, 200, true},
        {"zr://localhost/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb",
         "zr://localhost/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb", true, 200, true},
        {"zr://elsewhere/index.html", "zr://elsewhere/index.html", true, 404, false},
        {"https://localhost/index.html#x", "https://localhost/index.html", false, 0, false},
    };
    std::vector<Json> script;
    for (const auto& row : rows)
        script.push_back(action("request", {{"uri", row.asked}}));
    script.push_back(action("close"));
    const auto [code, record] = play(script);
    EXPECT_EQ(code, 0u);
    const auto responses = events(record, "response");
    // The first is the document of the host's own navigation.
    ASSERT_EQ(responses.size(), 1 + std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const Json& response = responses[1 + i];
        SCOPED_TRACE(response.dump().substr(0, 300));
        EXPECT_EQ(response.value("uri", ""), row.seen);
        EXPECT_EQ(response.value("filtered", !row.filtered), row.filtered);
        if (!row.filtered)
            continue;
        const Json& answer = response.at("answer");
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer.value("status", 0), row.status);
        EXPECT_EQ(headers_of(answer)["Content-Type"] == "text/html", row.document);
    }
}

// --- The Evergreen runtime, found through the registry ----------------------------------------

// An Evergreen runtime registration naming the fake runtime's folder, under HKLM or HKCU, for
// the life of the object (the tests that write it take turns with the loader's test). A
// registration that exists already is not ours: the test fails instead of touching it.
class EvergreenRegistration {
public:
    explicit EvergreenRegistration(HKEY root) : m_root(root) {
        HKEY existing = nullptr;
        if (RegOpenKeyExW(root, k_key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &existing) ==
            ERROR_SUCCESS) {
            RegCloseKey(existing);
            ADD_FAILURE() << "an Evergreen registration exists already";
            return;
        }
        const std::wstring folder = windows_path(ZR_FAKE_WEBVIEW2_FOLDER);
        HKEY key = nullptr;
        m_written = RegCreateKeyExW(root, k_key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                    nullptr, &key, nullptr) == ERROR_SUCCESS &&
                    RegSetValueExW(
                        key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                        static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        if (key != nullptr)
            RegCloseKey(key);
        EXPECT_TRUE(m_written) << "cannot write the Evergreen registration";
    }
    EvergreenRegistration(const EvergreenRegistration&) = delete;
    EvergreenRegistration& operator=(const EvergreenRegistration&) = delete;
    ~EvergreenRegistration() {
        if (m_written)
            RegDeleteKeyExW(m_root, k_key, KEY_WOW64_32KEY, 0);
    }

private:
    static constexpr const wchar_t* k_key =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    HKEY m_root;
    bool m_written{false};
};

// Run alone among the tests that write the registration (see CMakeLists.txt).
TEST(Webview2HostRegistered, ShowsThePageFromAFixedVersionOrAnEvergreenRuntime) {
    struct Row {
        const char* name;
        Route route;
        int runtime_type; // 1 fixed version, 0 Evergreen
    };
    const Row rows[] = {
        {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", Route::variable, 1},
        {"registered per machine", Route::machine_registration, 0},
        {"registered per user", Route::user_registration, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<EvergreenRegistration> registration;
        if (row.route != Route::variable)
            registration.emplace(row.route == Route::machine_registration ? HKEY_LOCAL_MACHINE
                                                                          : HKEY_CURRENT_USER);
        const auto [code, record] = play(
            {call(1, "app.shell_version"), action("wait_posted", {{"count", 1}}), action("close")},
            {row.route, {}});
        EXPECT_EQ(code, 0u);
        const auto environment = first(record, "environment");
        ASSERT_TRUE(environment);
        EXPECT_EQ(environment->value("runtime_type", -1), row.runtime_type);
        EXPECT_EQ(environment->value("data_folder", ""),
                  local_app_data() + "\\ZarnithRemake-setup\\WebView2");
        // The page's document was served and its call answered with the runtime's version.
        const auto document = first(record, "response");
        ASSERT_TRUE(document);
        EXPECT_EQ(document->at("answer").value("status", 0), 200);
        const std::string version = ZR_WEBVIEW2_TARGET_VERSION;
        const auto posted = first(record, "posted");
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->at("message"),
                  Json({{"id", 1}, {"ok", version.substr(0, version.rfind('.'))}}));
    }
}

} // namespace

// Our WebView2 loader against probe runtimes built beside the tests: the same probe DLL in
// three runtime folders whose version resources say current, exactly the minimum, and one step
// older than the minimum. The probe records what the loader handed it (ZR_PROBE_RECORD). The
// Evergreen registrations are written into the registry of the throw-away Wine prefix the test
// command gives every run, and removed again; a registration this test did not write is never
// touched.

#include "../support/run_program_win32.h"
#include "../support/scoped_variable_win32.h"
#include "../support/temp_folder.h"

#include <windows.h>

#include <WebView2.h>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <objbase.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zr::test::read_text;
using zr::test::ScopedVariable;
using zr::test::TempFolder;
using zr::test::utf8;

constexpr const wchar_t* k_evergreen_key =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const HRESULT k_not_found = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

fs::path tests_folder() {
    std::wstring program(MAX_PATH * 2, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH * 2));
    return fs::path(program).parent_path();
}

// The runtime folder of one probe build: current, minimum or too-old.
fs::path probe_folder(const std::string& name) {
    return tests_folder() / "webview2-probe" / name;
}

std::string guid_text(REFIID id) {
    wchar_t text[64] = {};
    StringFromGUID2(id, text, 64);
    return utf8(text);
}

std::string pointer_text(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// The probe's record: the last value of each key, and every interface it was asked for.
struct ProbeRecord {
    std::map<std::string, std::string> values;
    std::vector<std::string> asked;
};

std::optional<ProbeRecord> read_record(const fs::path& file) {
    if (!fs::exists(file))
        return std::nullopt;
    ProbeRecord record;
    std::string text = read_text(file);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            if (key == "asked")
                record.asked.push_back(value);
            else
                record.values[key] = value;
        }
        at = end + 1;
    }
    return record;
}

// The caller's side of environment creation: counts its calls and keeps what it was given.
// It lives on the test's stack, so its reference count only guards against a stray release.
class Completed final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
public:
    Completed() = default;
    Completed(const Completed&) = delete;
    Completed& operator=(const Completed&) = delete;
    ~Completed() {
        if (m_environment != nullptr)
            m_environment->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (IsEqualIID(id, IID_IUnknown) ||
            IsEqualIID(id, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* created) override {
        ++m_calls;
        m_result = result;
        if (created != nullptr) {
            created->AddRef();
            m_environment = created;
        }
        // A distinct answer, to show that the loader hands back the caller's own.
        return S_FALSE;
    }

    int calls() const { return m_calls; }
    HRESULT result() const { return m_result; }
    ICoreWebView2Environment* environment() const { return m_environment; }
    ULONG references() const { return m_references; }

private:
    ULONG m_references = 1;
    int m_calls = 0;
    HRESULT m_result = E_UNEXPECTED;
    ICoreWebView2Environment* m_environment = nullptr;
};

// An Evergreen registration under `root`, written for the life of the object. `written()` is
// false when one existed already (not ours to change) or the hive refused the write.
class EvergreenRegistration {
public:
    EvergreenRegistration(HKEY root, const fs::path& folder) : m_root(root) {
        HKEY existing = nullptr;
        if (RegOpenKeyExW(root, k_evergreen_key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &existing) ==
            ERROR_SUCCESS) {
            RegCloseKey(existing);
            return;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, k_evergreen_key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        m_written = true;
        const std::wstring text = folder.wstring();
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    EvergreenRegistration(const EvergreenRegistration&) = delete;
    EvergreenRegistration& operator=(const EvergreenRegistration&) = delete;
    ~EvergreenRegistration() {
        if (m_written)
            RegDeleteKeyExW(m_root, k_evergreen_key, KEY_WOW64_32KEY, 0);
    }
    bool written() const { return m_written; }

private:
    HKEY m_root;
    bool m_written = false;
};

bool registered(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, k_evergreen_key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The current folder for the life of the object.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const fs::path& folder) : m_previous(fs::current_path()) {
        fs::current_path(folder);
    }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
    ~ScopedCurrentFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

// Where a case puts a runtime folder: a probe's name, "empty" (a folder with no runtime in it),
// "relative" (a relative folder that names a current runtime from the current folder), or ""
// for nothing.
fs::path folder_for(const std::string& name, const fs::path& empty) {
    if (name == "empty")
        return empty;
    if (name == "relative")
        return fs::path("planted");
    return probe_folder(name);
}

// A current runtime planted in the current folder, both as a bare EmbeddedBrowserWebView.dll
// and under "planted" as a whole runtime folder: a loader that took a bare or relative name
// would run it, so every case that finds nothing also shows that it was never picked.
void plant_runtime(const fs::path& folder) {
    const fs::path dll =
        probe_folder("current") / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
    fs::create_directories(folder / "planted" / "EBWebView" / "x64");
    fs::copy_file(dll, folder / "EmbeddedBrowserWebView.dll");
    fs::copy_file(dll, folder / "planted" / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
}

struct Case {
    const char* name;
    const char* argument; // browserExecutableFolder
    const char* variable; // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    const char* machine;  // the Evergreen registration per machine
    const char* user;     // the Evergreen registration per user
    const char* chosen;   // the probe that must run; "" when none is found
    int type;             // the runtime type it must be handed
};

// Names a row by its name alone in test output.
void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

// clang-format off
const Case k_cases[] = {
    // name                   argument    variable    machine    user       chosen     type
    {"argument",              "current",  "",         "",        "",        "current", 1},
    {"argument_over_variable","current",  "too-old",  "",        "",        "current", 1},
    {"variable",              "",         "current",  "",        "",        "current", 1},
    {"variable_at_minimum",   "",         "minimum",  "",        "",        "minimum", 1},
    {"variable_over_registry","",         "minimum",  "",        "current", "minimum", 1},
    {"variable_too_old",      "",         "too-old",  "",        "current", "",        0},
    {"variable_empty_folder", "",         "empty",    "",        "",        "",        0},
    {"argument_relative",     "relative", "",         "",        "",        "",        0},
    {"per_user",              "",         "",         "",        "current", "current", 0},
    {"per_machine",           "",         "",         "current", "",        "current", 0},
    {"machine_over_user",     "",         "",         "minimum", "current", "minimum", 0},
    {"machine_too_old",       "",         "",         "too-old", "current", "current", 0},
    {"user_too_old",          "",         "",         "",        "too-old", "",        0},
    {"none_at_all",           "",         "",         "",        "",        "",        0},
};
// clang-format on

class WebView2LoaderRoute : public testing::TestWithParam<Case> {};

std::string expected_version(const std::string& probe) {
    if (probe == "current")
        return ZR_PROBE_CURRENT_VERSION;
    if (probe == "minimum")
        return ZR_PROBE_MINIMUM_VERSION;
    return ZR_PROBE_TOO_OLD_VERSION;
}

TEST_P(WebView2LoaderRoute, FindsTheRuntimeAndHandsItTheCall) {
    const Case& c = GetParam();
    // A real Windows machine may have a runtime of its own registered: the registry rows and
    // "none" assume that only what this test writes is there.
    if (registered(HKEY_LOCAL_MACHINE) || registered(HKEY_CURRENT_USER))
        GTEST_SKIP() << "an Evergreen runtime is registered outside this test";
    TempFolder temp;
    const fs::path empty = temp / "empty runtime";
    fs::create_directories(empty / "EBWebView" / "x64");
    const fs::path record_file = temp / "record.txt";
    ScopedVariable record_variable(L"ZR_PROBE_RECORD", record_file.wstring());
    const fs::path planted = temp / "current folder";
    plant_runtime(planted);
    ScopedCurrentFolder current(planted);

    std::optional<ScopedVariable> folder_variable;
    if (*c.variable != '\0')
        folder_variable.emplace(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                folder_for(c.variable, empty).wstring());
    std::optional<EvergreenRegistration> machine;
    std::optional<EvergreenRegistration> user;
    if (*c.machine != '\0') {
        machine.emplace(HKEY_LOCAL_MACHINE, folder_for(c.machine, empty));
        if (!machine->written())
            GTEST_SKIP() << "this user cannot write the machine's registry";
    }
    if (*c.user != '\0') {
        user.emplace(HKEY_CURRENT_USER, folder_for(c.user, empty));
        ASSERT_TRUE(user->written());
    }
    const std::wstring argument =
        *c.argument != '\0' ? folder_for(c.argument, empty).wstring() : std::wstring();
    const wchar_t* folder = argument.empty() ? nullptr : argument.c_str();

    LPWSTR version = nullptr;
    const HRESULT version_result = GetAvailableCoreWebView2BrowserVersionString(folder, &version);
    const std::string version_text = version != nullptr ? utf8(version) : "(none)";
    CoTaskMemFree(version);

    const std::wstring data_folder = (temp.path() / L"Данные WebView2").wstring();
    // The probe never calls the options; only the pointer's value is compared.
    auto* options = reinterpret_cast<ICoreWebView2EnvironmentOptions*>(&temp);
    Completed completed;
    const HRESULT result =
        CreateCoreWebView2EnvironmentWithOptions(folder, data_folder.c_str(), options, &completed);
    const std::optional<ProbeRecord> record = read_record(record_file);

    if (*c.chosen == '\0') {
        EXPECT_EQ(version_result, k_not_found);
        EXPECT_EQ(version_text, "(none)");
        EXPECT_EQ(result, k_not_found);
        EXPECT_EQ(completed.calls(), 0);
        EXPECT_FALSE(record) << "a runtime ran although none should have been found";
        return;
    }
    EXPECT_EQ(version_result, S_OK);
    EXPECT_EQ(version_text, expected_version(c.chosen));
    EXPECT_EQ(result, S_OK);
    ASSERT_TRUE(record) << "the probe runtime was not called";
    const fs::path ran = fs::path(record->values.at("module"));
    EXPECT_TRUE(fs::equivalent(ran, probe_folder(c.chosen) / "EBWebView" / "x64" /
                                        "EmbeddedBrowserWebView.dll"))
        << ran;
    EXPECT_EQ(record->values.at("first"), "TRUE");
    EXPECT_EQ(record->values.at("type"), std::to_string(c.type));
    EXPECT_EQ(record->values.at("user_data"), utf8(data_folder));
    EXPECT_EQ(record->values.at("options"), pointer_text(options));
    // The environment was asked for the interface the caller is promised, and what it
    // answered is what the caller received; the caller's own answer went back to the runtime.
    EXPECT_EQ(record->asked, std::vector<std::string>{guid_text(IID_ICoreWebView2Environment)});
    EXPECT_EQ(completed.calls(), 1);
    EXPECT_EQ(completed.result(), S_OK);
    EXPECT_NE(completed.environment(), nullptr);
    EXPECT_EQ(record->values.at("handler_answered"), "0x00000001");
    // The loader's wrapper let go of the caller's handler once the runtime was done with it.
    EXPECT_EQ(completed.references(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Table, WebView2LoaderRoute, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

TEST(WebView2Loader, HandsOnANullDataFolderAsNull) {
    TempFolder temp;
    const fs::path record_file = temp / "record.txt";
    ScopedVariable record_variable(L"ZR_PROBE_RECORD", record_file.wstring());
    Completed completed;
    ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(probe_folder("current").c_str(), nullptr,
                                                       nullptr, &completed),
              S_OK);
    const std::optional<ProbeRecord> record = read_record(record_file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->values.at("user_data"), "(none)");
    EXPECT_EQ(record->values.at("options"), pointer_text(nullptr));
}

TEST(WebView2Loader, HandsOnAFailedCreationWithNoEnvironment) {
    TempFolder temp;
    const fs::path record_file = temp / "record.txt";
    ScopedVariable record_variable(L"ZR_PROBE_RECORD", record_file.wstring());
    ScopedVariable fail(L"ZR_PROBE_FAIL", L"1");
    Completed completed;
    ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(probe_folder("current").c_str(), nullptr,
                                                       nullptr, &completed),
              S_OK);
    EXPECT_EQ(completed.calls(), 1);
    EXPECT_EQ(completed.result(), E_FAIL);
    EXPECT_EQ(completed.environment(), nullptr);
    const std::optional<ProbeRecord> record = read_record(record_file);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->asked.empty());
}

TEST(WebView2Loader, RefusesMissingOutParameters) {
    EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(probe_folder("current").c_str(), nullptr,
                                                       nullptr, nullptr),
              E_POINTER);
    EXPECT_EQ(
        GetAvailableCoreWebView2BrowserVersionString(probe_folder("current").c_str(), nullptr),
        E_POINTER);
}

} // namespace

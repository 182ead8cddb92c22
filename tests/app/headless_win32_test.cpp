// zr-headless.exe under Wine: its resources, its protocol on standard input and output, and
// launch_app starting a real Windows launcher (the recording test program) and ending with 0.
// Each run reads its whole input from a file and writes its output to one, so a run's lines
// can be compared byte for byte.

#include "../support/temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <map>
#include <nlohmann/json.hpp>
#include <shlobj.h>
#include <string>
#include <vector>

namespace {

using zr::test::read_text;
using zr::test::TempFolder;
using zr::test::wait_for_file;
using zr::test::write_text;
namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path headless() {
    return fs::path(ZR_TEST_BIN_DIR) / "zr-headless.exe";
}

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

struct Run {
    DWORD exit_code;
    std::string output;
};

// Runs zr-headless.exe (mirrors that are never reached) with `input` as its whole standard
// input, in `folder`, and answers its exit code and standard output.
Run run_headless(const fs::path& folder, const std::string& input) {
    write_text(folder / "input", input);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW((folder / "input").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = CreateFileW((folder / "output").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(in, INVALID_HANDLE_VALUE);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"zr-headless.exe";
    for (const wchar_t* mirror :
         {L"http://127.0.0.1:9/dl", L"http://127.0.0.1:9/dl", L"http://127.0.0.1:9/dl"})
        line += std::wstring(L" --mirror ") + mirror;
    line += L" --public-key 05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=";
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(headless().c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, folder.c_str(), &startup, &process);
    CloseHandle(in);
    CloseHandle(out);
    EXPECT_TRUE(started) << "error " << GetLastError();
    if (!started)
        return {999, {}};
    DWORD code = 999;
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {code, read_text(folder / "output")};
}

TEST(HeadlessWindows, CarriesItsManifestAndVersion) {
    HMODULE module = LoadLibraryExW(headless().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                               SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos);

    const std::wstring path = headless().native();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    const struct {
        const wchar_t* field;
        const char* value;
    } fields[] = {
        {L"ProductVersion", ZR_TEST_PROJECT_VERSION},
        {L"FileVersion", ZR_TEST_PROJECT_VERSION},
        {L"OriginalFilename", "zr-headless.exe"},
        {L"ProductName", "Zarnith Remake"},
    };
    for (const auto& f : fields) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + f.field;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
            << utf8(f.field);
        EXPECT_EQ(utf8(std::wstring(value, length > 0 ? length - 1 : 0)), f.value) << utf8(f.field);
    }
}

TEST(HeadlessWindows, AnswersLineForLineWithBareLineFeeds) {
    TempFolder temp;
    wchar_t* local = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    const std::string proposed = utf8(local) + "\\ZarnithRemake";
    CoTaskMemFree(local);

    // A Ctrl-Z byte ends a text-mode input on Windows; here it is one more line that is not
    // JSON, and the calls after it still run. Output lines end in a bare line feed.
    auto run =
        run_headless(temp.path(), "{\"id\": 1, \"cmd\": \"get_default_path\"}\r\n"
                                  "{\"id\": 2, \"cmd\": \"pick_folder\", \"args\": {\"current\": "
                                  "\" C:\\\\Игры \"}}\n"
                                  "\x1A\n"
                                  "{\"id\": 3, \"cmd\": \"no_such_command\"}\n");
    EXPECT_EQ(run.exit_code, 0u);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run.output.size();) {
        const auto end = run.output.find('\n', at);
        ASSERT_NE(end, std::string::npos) << run.output;
        lines.push_back(run.output.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos);
    // pick_folder runs as a task, so answers come in the order the calls finish.
    std::map<std::string, Json> answers;
    for (const auto& line : lines) {
        auto value = Json::parse(line);
        answers[value["id"].dump()] = value;
    }
    EXPECT_EQ(answers["1"], Json({{"id", 1}, {"ok", proposed}}));
    EXPECT_EQ(answers["2"], Json({{"id", 2}, {"ok", " C:\\Игры "}}));
    EXPECT_TRUE(answers["null"].value("err", "").starts_with("zr-headless: the line is not JSON"))
        << run.output;
    EXPECT_EQ(answers["3"], Json({{"id", 3}, {"err", "command no_such_command not found"}}));
}

TEST(HeadlessWindows, LaunchAppStartsTheLauncherInTheInstallFolderAndEndsWithZero) {
    TempFolder temp;
    const auto folder = temp / "Игры Zarnith";
    fs::create_directories(folder);
    fs::copy_file(ZR_TEST_RECORDER, folder / "ZarnithRemake.exe");
    SetEnvironmentVariableW(L"ZR_RECORD", (temp / "record").c_str());
    auto run = run_headless(
        temp.path(),
        Json{{"id", 1}, {"cmd", "launch_app"}, {"args", {{"installPath", utf8(folder.native())}}}}
                .dump() +
            "\n{\"id\": 2, \"cmd\": \"get_default_path\"}\n");
    SetEnvironmentVariableW(L"ZR_RECORD", nullptr);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.output, ""); // ended at once: no answer, and the next call never ran
    ASSERT_TRUE(wait_for_file(temp / "record"));
    EXPECT_EQ(read_text(temp / "record"), utf8(fs::canonical(folder).make_preferred()) + "\n0\n");
}

TEST(HeadlessWindows, LaunchAppWithNothingInstalledAnswersTheSystemReason) {
    TempFolder temp;
    auto run = run_headless(
        temp.path(),
        Json{{"id", 1}, {"cmd", "launch_app"}, {"args", {{"installPath", utf8(temp.path())}}}}
                .dump() +
            "\n");
    EXPECT_EQ(run.exit_code, 0u);
    auto answer = Json::parse(run.output);
    const std::string text = answer.value("err", "");
    EXPECT_TRUE(text.starts_with("не удалось запустить лаунчер: ")) << run.output;
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << run.output;
}

} // namespace

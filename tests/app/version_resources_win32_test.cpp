// The Windows programs name the project's version in each place Windows reads it: the fixed
// version numbers and the version strings of the version resource, and the assembly identity
// of the application manifest. Read under Wine through the same calls Windows' file properties
// use.

#include "../support/program_resources_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The programs checked, as ZR_TEST_PROGRAMS lists them: "name,name,...", without ".exe".
std::vector<std::string> programs() {
    std::vector<std::string> names;
    std::string list = ZR_TEST_PROGRAMS;
    for (std::size_t at = 0; at <= list.size();) {
        const auto end = std::min(list.find(',', at), list.size());
        if (end > at)
            names.push_back(list.substr(at, end - at) + ".exe");
        at = end + 1;
    }
    return names;
}

std::string narrow(const wchar_t* text, UINT length) {
    std::string out;
    for (UINT i = 0; i < length && text[i] != L'\0'; ++i)
        out += static_cast<char>(text[i]); // the fields checked are ASCII
    return out;
}

TEST(VersionResources, EveryProgramCarriesTheProjectVersion) {
    const auto names = programs();
    ASSERT_FALSE(names.empty());
    const std::string version = ZR_TEST_PROJECT_VERSION;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::wstring path = (fs::path(ZR_TEST_BIN_DIR) / name).wstring();

        const auto info = zr::test::version_info(path);
        ASSERT_FALSE(info.empty());
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(numbers, version);
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
        // The strings are looked up under the first language and code page the resource
        // lists, as Windows' file properties do.
        struct Translation {
            WORD language, code_page;
        }* translations = nullptr;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translations), &length));
        ASSERT_GE(length, sizeof(Translation));
        wchar_t block[16];
        swprintf(block, 16, L"%04x%04x", translations[0].language, translations[0].code_page);
        for (const wchar_t* field : {L"FileVersion", L"ProductVersion"}) {
            wchar_t* value = nullptr;
            const std::wstring key = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + field;
            ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value),
                                       &length));
            EXPECT_EQ(narrow(value, length), version);
        }

        const std::string manifest = zr::test::manifest_of(path);
        ASSERT_FALSE(manifest.empty());
        // The assembly identity's version has four parts; the fourth is always 0.
        EXPECT_NE(manifest.find("\" version=\"" + version + ".0\""), std::string::npos) << manifest;
    }
}

} // namespace

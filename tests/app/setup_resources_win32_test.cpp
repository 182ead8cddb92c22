// ZarnithRemake-setup.exe's resources read back from the built executable, as Windows reads
// them: the icon group with its six images, the 32-pixel one equal in pixels to the window
// icon, the version resource and the application manifest.

#include "../support/build_dirs.h"
#include "../support/program_resources_win32.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <initguid.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path installer() {
    return zr::test::bin_dir() / "ZarnithRemake-setup.exe";
}

std::string narrow(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c); // the texts compared are ASCII
    return out;
}

// The executable loaded as data only: nothing of it runs.
class Resources {
public:
    Resources()
        : m_module(LoadLibraryExW(installer().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    ~Resources() {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }
    bool loaded() const { return m_module != nullptr; }
    // The bytes of one resource; empty when there is none.
    std::vector<std::uint8_t> get(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = FindResourceW(m_module, name, type);
        if (found == nullptr)
            return {};
        const auto* bytes =
            static_cast<const std::uint8_t*>(LockResource(LoadResource(m_module, found)));
        return {bytes, bytes + SizeofResource(m_module, found)};
    }

private:
    HMODULE m_module;
};

#pragma pack(push, 2)
struct GroupHeader {
    WORD reserved, type, count;
};
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

struct IconImage {
    int size;
    int bit_count;
    WORD id;
};

std::vector<IconImage> icon_group(const Resources& resources) {
    auto group = resources.get(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    std::vector<IconImage> images;
    if (group.size() < sizeof(GroupHeader))
        return images;
    GroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    for (WORD i = 0; i < header.count; ++i) {
        GroupEntry entry;
        std::size_t at = sizeof header + i * sizeof entry;
        if (at + sizeof entry > group.size())
            break;
        std::memcpy(&entry, group.data() + at, sizeof entry);
        images.push_back({entry.width == 0 ? 256 : entry.width, entry.bit_count, entry.id});
    }
    return images;
}

// The RGBA pixels, top row first, of the window icon: icons/icon-32.png decoded at build time
// by ImageMagick, a decoder independent of the one that wrote the icon group.
std::vector<std::uint8_t> window_icon_pixels() {
    std::ifstream file(ZR_TEST_WINDOW_ICON_RGBA, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SetupResources : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(resources.loaded()) << installer(); }
    Resources resources;
};

TEST_F(SetupResources, IconGroupHoldsTheSixSizesAt32Bits) {
    auto images = icon_group(resources);
    std::vector<int> sizes;
    for (const auto& image : images) {
        sizes.push_back(image.size);
        EXPECT_EQ(image.bit_count, 32) << image.size;
        EXPECT_FALSE(resources.get(RT_ICON, MAKEINTRESOURCEW(image.id)).empty()) << image.size;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

// The window icon is icons/icon-32.png (the application context embeds that file); the
// group's 32-pixel image must show exactly its pixels.
TEST_F(SetupResources, The32PixelImageHasTheWindowIconsPixels) {
    auto expected = window_icon_pixels();
    ASSERT_EQ(expected.size(), 32u * 32u * 4u);

    const IconImage* image32 = nullptr;
    auto images = icon_group(resources);
    for (const auto& image : images)
        if (image.size == 32)
            image32 = &image;
    ASSERT_NE(image32, nullptr);
    auto image = resources.get(RT_ICON, MAKEINTRESOURCEW(image32->id));
    BITMAPINFOHEADER header;
    ASSERT_GE(image.size(), sizeof header + 32u * 32u * 4u);
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.biWidth, 32);
    EXPECT_EQ(header.biHeight, 64); // colour rows and mask rows
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));

    // Bottom-up BGRA against top-down RGBA.
    const std::uint8_t* bgra = image.data() + header.biSize;
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const std::uint8_t* icon = bgra + ((31 - y) * 32 + x) * 4;
            const std::uint8_t* png = expected.data() + (y * 32 + x) * 4;
            if (icon[0] != png[2] || icon[1] != png[1] || icon[2] != png[0] || icon[3] != png[3])
                ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST_F(SetupResources, VersionResourceIsLanguageNeutralUnicode) {
    const auto info = zr::test::version_info(installer());
    ASSERT_FALSE(info.empty());

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u); // 0.0.1.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    struct Translation {
        WORD language, code_page;
    }* translations = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translations), &length));
    ASSERT_EQ(length, sizeof(Translation));
    EXPECT_EQ(translations[0].language, 0x0000);
    EXPECT_EQ(translations[0].code_page, 1200);

    // clang-format off
    const std::map<std::wstring, std::string> strings = {
        {L"CompanyName",     "zarnithremake"},
        {L"FileDescription", "ZarnithRemake-setup"},
        {L"FileVersion",     "0.0.1"},
        {L"ProductName",     "ZarnithRemake-setup"},
        {L"ProductVersion",  "0.0.1"},
    };
    // clang-format on
    for (const auto& [field, value] : strings) {
        wchar_t* text = nullptr;
        const std::wstring key = L"\\StringFileInfo\\000004b0\\" + field;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
            << narrow(field);
        EXPECT_EQ(narrow(std::wstring_view(text, length > 0 ? length - 1 : 0)), value)
            << narrow(field);
    }
}

TEST_F(SetupResources, ManifestDeclaresWhatTheWindowNeeds) {
    auto bytes = resources.get(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(bytes.empty());
    const std::string manifest(bytes.begin(), bytes.end());
    const char* elements[] = {
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\"",
        "language=\"*\"",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        ">PerMonitorV2</dpiAwareness>",
        ">true/pm</dpiAware>",
        ">UTF-8</activeCodePage>",
    };
    for (const char* element : elements)
        EXPECT_NE(manifest.find(element), std::string::npos) << element;
}

} // namespace

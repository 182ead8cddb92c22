#pragma once

// What the fake runtime and the test both read from a window's icon: its size and its pixels,
// so that the class icon the host registered can be compared with the executable's own
// 32-pixel image.

#include <windows.h>

#include <cstdint>
#include <string>

namespace zr::fake {

struct IconPixels {
    int width{0};
    int height{0};
    std::string bgra_hex; // top-down rows of 32-bit pixels, as hexadecimal text
};

// The colour image of `icon` in 32-bit top-down rows; empty when the icon cannot be read.
inline IconPixels icon_pixels(HICON icon) {
    IconPixels pixels;
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info))
        return pixels;
    BITMAP bitmap{};
    if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0) {
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = bitmap.bmWidth;
        format.bmiHeader.biHeight = -bitmap.bmHeight;
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        std::string bytes(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4, '\0');
        HDC screen = GetDC(nullptr);
        const int rows = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight),
                                   bytes.data(), &format, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        if (rows == bitmap.bmHeight) {
            pixels.width = bitmap.bmWidth;
            pixels.height = bitmap.bmHeight;
            static const char digits[] = "0123456789abcdef";
            pixels.bgra_hex.reserve(bytes.size() * 2);
            for (unsigned char byte : bytes) {
                pixels.bgra_hex += digits[byte >> 4];
                pixels.bgra_hex += digits[byte & 15];
            }
        }
    }
    if (info.hbmColor != nullptr)
        DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr)
        DeleteObject(info.hbmMask);
    return pixels;
}

} // namespace zr::fake

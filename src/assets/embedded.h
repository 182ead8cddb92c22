#pragma once

// The page and the window icon as built into this executable. Defined by a source file that
// asset-gen generates at build time, from the page's build output (or, in tests, a fixture).

#include "assets/asset_table.h"

#include <cstdint>
#include <span>

namespace zr::assets {

// The page files, brotli-compressed, keyed by path.
AssetTable embedded_page();

// The window icon: a 32x32 RGBA PNG file, as stored.
std::span<const std::uint8_t> embedded_window_icon();

} // namespace zr::assets

#pragma once

// The editor's images: decoding embedded PNG data, and the integer box filter
// that makes the half-size copies.

#include <cstdint>
#include <span>

#include "talvo/gui/toolkit/image.hpp"

namespace quorl::editor::image_decode {

// Decodes embedded PNG data into premultiplied RGBA. The data is ours, so a
// failure is a fatal invariant check ("embedded PNG header must be valid",
// "embedded PNG pixels must decode").
talvo::gui::Image decode_png(std::span<const std::uint8_t> bytes);

// A region of an image in pixels: x0 <= x1, y0 <= y1, inside the image.
struct Region {
    int x0, y0, x1, y1;
};

// Averages blocks of factor × factor pixels of the region (smaller blocks at
// the right and bottom edges), each byte rounded half up in integers. The
// result is ceil(w / factor) × ceil(h / factor). A zero factor or a region
// outside the image is fatal.
talvo::gui::Image filter_color_image(const talvo::gui::Image& image, Region region, unsigned factor);

}  // namespace quorl::editor::image_decode

/*
 * Turns embedded PNG bytes into images and shrinks a region of an image by averaging square blocks
 * of pixels. Both functions treat bad input as a fatal error instead of reporting it to the
 * caller, so callers need no error path.
 */
#include "plugin/editor/image_decode.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"
#include "talvo/gui/png_writer.hpp"

namespace quorl::editor::image_decode {
namespace tg = talvo::gui;

tg::Image decode_png(std::span<const std::uint8_t> bytes) {
    auto image = tg::decode_png(bytes);
    if (image) return std::move(*image);
    const tg::PngError& e = image.error();
    if (e.kind == tg::PngError::Kind::InvalidHeader || e.kind == tg::PngError::Kind::TooLarge) {
        platform::fatal("embedded PNG header must be valid", tg::to_string(e));
    }
    // No return follows, so the function relies on fatal not coming back.
    platform::fatal("embedded PNG pixels must decode", tg::to_string(e));
}

tg::Image filter_color_image(const tg::Image& image, Region region, unsigned factor) {
    if (factor == 0) platform::fatal("box filter factor must be at least 1", "0");
    // An empty region, with x0 equal to x1 or y0 equal to y1, passes this check and gives an image
    // without pixels.
    if (region.x0 < 0 || region.y0 < 0 || region.x0 > region.x1 || region.y0 > region.y1 || region.x1 > image.width ||
        region.y1 > image.height) {
        platform::fatal("box filter region must lie inside the image",
                        platform::text_fields("Region", {{"x0", platform::to_text(region.x0)},
                                                         {"y0", platform::to_text(region.y0)},
                                                         {"x1", platform::to_text(region.x1)},
                                                         {"y1", platform::to_text(region.y1)}}));
    }
    const std::size_t f = factor;
    const std::size_t w = std::size_t(region.x1 - region.x0), h = std::size_t(region.y1 - region.y0);
    // Rounds up so that leftover pixels get a block of their own: a width of 5 with factor 2 gives
    // 3 columns, the last one averaging a single column of the source.
    const std::size_t out_w = (w + f - 1) / f, out_h = (h + f - 1) / f;
    tg::Image out;
    out.width = int(out_w);
    out.height = int(out_h);
    out.rgba.resize(out_w * out_h * 4);
    const std::size_t stride = std::size_t(image.width) * 4;
    for (std::size_t oy = 0; oy < out_h; ++oy) {
        for (std::size_t ox = 0; ox < out_w; ++ox) {
            // 32 bits hold the sum of a block of up to about 16.8 million pixels at 255 each.
            std::uint32_t sum[4] = {0, 0, 0, 0};
            const std::size_t r_end = std::min((oy + 1) * f, h), c_end = std::min((ox + 1) * f, w);
            for (std::size_t r = oy * f; r < r_end; ++r) {
                const std::uint8_t* row = image.rgba.data() + (std::size_t(region.y0) + r) * stride;
                for (std::size_t c = ox * f; c < c_end; ++c) {
                    const std::uint8_t* px = row + (std::size_t(region.x0) + c) * 4;
                    for (int k = 0; k < 4; ++k) sum[k] += px[k];
                }
            }
            // Counts the pixels really summed, so clipped edge blocks are not darkened. It cannot
            // be zero, as each output pixel covers at least one source pixel. Adding n / 2 rounds:
            // a sum of 10 over 4 pixels gives 3.
            const std::uint32_t n = std::uint32_t((r_end - oy * f) * (c_end - ox * f));
            std::uint8_t* o = out.rgba.data() + (oy * out_w + ox) * 4;
            for (int k = 0; k < 4; ++k) o[k] = std::uint8_t((sum[k] + n / 2) / n);
        }
    }
    return out;
}

}  // namespace quorl::editor::image_decode

/*
 * Computes a frame's size in whole pixels, so 800.5 points at a scale of 1.5 is 1200.75 and
 * becomes 1201.
 */
#include "talvo/gui/render/frame_size.hpp"

#include <cmath>
#include <string>

namespace talvo::gui {

std::expected<PixelSize, RenderError> frame_pixel_size(const DrawFrame& frame) {
    const double w = std::round(double(frame.size.x) * double(frame.pixels_per_point.x));
    const double h = std::round(double(frame.size.y) * double(frame.pixels_per_point.y));
    // Negating the whole test also rejects NaN, before the conversion to unsigned integers.
    if (!(w >= 1.0 && h >= 1.0 && w <= 16384.0 && h <= 16384.0))
        return std::unexpected(
            RenderError{RenderError::Kind::InvalidSize, std::to_string(w) + "x" + std::to_string(h)});
    return PixelSize{std::uint32_t(w), std::uint32_t(h)};
}

}  // namespace talvo::gui

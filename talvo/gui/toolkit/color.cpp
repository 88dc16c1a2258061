/*
 * Reduces colours and radii to 8-bit values through one shared clamp, with the rounding done
 * beforehand by each caller.
 */
#include "talvo/gui/toolkit/color.hpp"

#include <cmath>

#include "platform/text_form.hpp"

namespace talvo::gui {
namespace {

std::uint8_t channel_from(double v) {
    if (!(v > 0.0)) return 0;  // also NaN
    if (v >= 255.0) return 255;
    // The range checks above matter because converting an out-of-range double to an integer is
    // undefined.
    return static_cast<std::uint8_t>(v);
}

}  // namespace

Rgba Rgba::from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // For example, 200 at alpha 128 gives 100.39, stored as 100.
    auto mul = [a](std::uint8_t c) { return channel_from(std::round(double(c) * double(a) / 255.0)); };
    return {mul(r), mul(g), mul(b), a};
}

Rgba Rgba::scaled(float k) const {
    // Alpha is scaled too, which keeps the colour premultiplied; 255 at k = 0.5 gives 128.
    auto mul = [k](std::uint8_t c) { return channel_from(std::trunc(float(c) * k + 0.5f)); };
    return {mul(r), mul(g), mul(b), mul(a)};
}

std::string to_string(const Rgba& c) {
    return "Rgba(" + platform::to_text(int{c.r}) + ", " + platform::to_text(int{c.g}) + ", " +
           platform::to_text(int{c.b}) + ", " + platform::to_text(int{c.a}) + ")";
}

std::uint8_t corner_radius(float x) { return channel_from(std::round(double(x))); }

}  // namespace talvo::gui

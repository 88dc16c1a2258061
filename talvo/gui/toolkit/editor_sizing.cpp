/*
 * Converts between logical editor sizes and window pixels at the current scale. The scale is
 * applied at each call and no pixel size is stored, so sizes obtained before set_scale have to be
 * asked for again.
 */
#include "talvo/gui/toolkit/editor_sizing.hpp"

#include <cmath>

namespace talvo::gui {
namespace {

std::uint32_t pixels(double logical, double scale) {
    const double v = std::round(logical * scale);
    // The negated test sends NaN to 1 along with zero and negative sizes.
    if (!(v >= 1.0)) return 1;
    if (v >= 65535.0) return 65535;
    return std::uint32_t(v);
}

std::uint32_t clamp_side(std::uint32_t wanted, std::uint32_t lo, std::uint32_t hi) {
    // When the limits cross, the lower one wins.
    if (hi < lo) hi = lo;
    return wanted < lo ? lo : (wanted > hi ? hi : wanted);
}

}  // namespace

bool EditorSizing::set_scale(double scale) {
    if (!(scale >= 0.25 && scale <= 8.0)) return false;
    scale_ = scale;
    return true;
}

PixelSize EditorSizing::design_pixels() const { return pixels_for(geometry_.design); }

PixelSize EditorSizing::pixels_for(Vec2 logical) const {
    return {pixels(logical.x, scale_), pixels(logical.y, scale_)};
}

PixelSize EditorSizing::adjust(PixelSize wanted) const {
    if (!geometry_.resizable) return design_pixels();
    // With the default geometry at scale 1.5 the limits are 1140 to 2400 by 720 to 1500, so a
    // wanted 1000 by 2000 becomes 1140 by 1500.
    return {clamp_side(wanted.width, pixels(geometry_.minimum.x, scale_), pixels(geometry_.maximum.x, scale_)),
            clamp_side(wanted.height, pixels(geometry_.minimum.y, scale_), pixels(geometry_.maximum.y, scale_))};
}

Vec2 EditorSizing::logical(PixelSize p) const {
    return {float(double(p.width) / scale_), float(double(p.height) / scale_)};
}

}  // namespace talvo::gui

/*
 * Paints a round knob from plain shapes, back to front: shadow, plinth, rings, knurled rim, shaded
 * cap, value arc, ticks and pointer. paint() takes its main radii from half the rectangle's width
 * and its line widths from the scale, then hands them to helpers that keep no state. Arc, ticks
 * and pointer share one start angle and sweep and go through polar(), so they agree on where a
 * value lies. The order of the calls matters, because later layers cover earlier ones.
 */
#include "widgets/fx_knob.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "widgets/numbers.hpp"

namespace vantrel_amp_ui::fx_knob {
namespace {

using talvo::gui::BlurredRectShape;
using talvo::gui::CircleShape;
using talvo::gui::corner_radius;
using talvo::gui::PolylineShape;
using talvo::gui::Stroke;
using talvo::gui::StrokePlacement;
using talvo::gui::Vec2;

constexpr float k_pi = std::numbers::pi_v<float>;
constexpr float k_sweep_start = -0.75f * k_pi;  // value 0, lower left
// 270 degrees, from -135 to +135, which leaves a gap of 90 at the bottom. The value 0.5 points
// straight up.
constexpr float k_sweep = 1.5f * k_pi;
// Each division covers 7.5 degrees, short enough for straight segments to pass as a curve.
constexpr int k_track_divisions = 36;
constexpr int k_knurl_lines = 48;
constexpr int k_cap_discs = 16;
// Must be odd, so that one tick falls exactly on the middle of the sweep.
constexpr int k_ticks = 11;

constexpr Rgba k_light = Rgba::opaque(224, 218, 205);
constexpr Rgba k_ring_bright = Rgba::opaque(158, 153, 151);

// Angle 0 points straight up; angles grow clockwise on screen.
Vec2 polar(Vec2 c, float radius, float angle) {
    // Sine goes with x, and cosine is subtracted because y grows downwards: angle 0 gives the
    // point above c, a quarter turn the point to its right.
    return {c.x + radius * std::sin(angle), c.y - radius * std::cos(angle)};
}

float division_angle(int i) { return k_sweep_start + k_sweep * float(i) / float(k_track_divisions); }

CircleShape disc(Vec2 c, float radius, Rgba fill, Stroke outline = Stroke::none()) {
    return {c, radius, fill, outline};
}

Stroke centred(float width, Rgba colour) { return {width, colour, StrokePlacement::Centered}; }

void paint_drop_shadow(Painter& p, Vec2 c, float plinth, float s) {
    // The offset is a whole number kept within the range of a signed byte. At scale 1.5, 7.5
    // rounds away from zero to 8.
    const float down = clamp_between(round_half_away(5.0f * s), -128.0f, 127.0f);
    const Rect square{{c.x - plinth, c.y - plinth + down}, {c.x + plinth, c.y + plinth + down}};
    // Limited before the cast, since a value over 255 would not fit the byte. A plinth of 40 gives
    // 38, so the shadow is nearly a circle.
    const auto radius = std::uint8_t(clamp_between(round_half_away(0.95f * plinth), 1.0f, 255.0f));
    const float blur = round_half_away(clamp_between(7.0f * s, 1.0f, 255.0f));
    p.blurred_rect(BlurredRectShape{square, radius, blur, Rgba::black(235)});
}

void paint_knurl(Painter& p, Vec2 c, float h, float s) {
    for (int i = 0; i < k_knurl_lines; ++i) {
        const float theta = float(i) * 2.0f * k_pi / float(k_knurl_lines);
        // Lit as if from above: lines within about 81 degrees of the top are bright, which makes
        // 21 of the 48, and the others dark.
        const Rgba colour = std::cos(theta) > 0.15f ? Rgba::opaque(116, 116, 116) : Rgba::opaque(38, 38, 38);
        p.segment(polar(c, 0.91f * h, theta), polar(c, 0.99f * h, theta), 1.3f * s, colour);
    }
}

// The largest, lightest disc first; each smaller one a little darker and
// slightly raised.
void paint_cap_shading(Painter& p, Vec2 c, float h) {
    for (int k = k_cap_discs - 1; k >= 0; --k) {
        const float t = float(k) / float(k_cap_discs - 1);
        // Runs from 47 for the largest disc down to 28 for the smallest, so adding 2 to the blue
        // below cannot overflow the byte.
        const auto g = saturate_to<std::uint8_t>(clamp_between(19.0f * t + 28.0f, 0.0f, 255.0f));
        const Vec2 centre{c.x, c.y - 0.025f * h * (1.0f - t)};
        p.circle(disc(centre, h * (0.64f + 0.2f * t), Rgba::opaque(g, g, std::uint8_t(g + 2))));
    }
}

// An open polyline over the first `divisions` divisions of the track.
void paint_track_arc(Painter& p, Vec2 c, float radius, int divisions, float width, Rgba colour) {
    PolylineShape arc;
    // A line over n divisions has n + 1 points, as both ends count.
    arc.points.reserve(std::size_t(divisions) + 1);
    for (int i = 0; i <= divisions; ++i) arc.points.push_back(polar(c, radius, division_angle(i)));
    arc.width = width;
    arc.color = colour;
    p.polyline(arc);
}

void paint_ticks(Painter& p, Vec2 c, float h, float s, bool centre_mark) {
    for (int i = 0; i < k_ticks; ++i) {
        const float angle = k_sweep_start + k_sweep * float(i) / float(k_ticks - 1);
        const bool marked = centre_mark && i == k_ticks / 2;
        p.segment(polar(c, h, angle), polar(c, 1.12f * h, angle), marked ? 1.4f * s : 0.7f * s,
                  marked ? k_light : Rgba::opaque(67, 64, 71));
    }
}

}  // namespace

// Only the width sets the size, so the rectangle should be square. The plinth reaches 4.5 * s
// beyond it and the shadow further still, so the caller must leave room around it.
void paint(Painter& p, const Rect& rect, float s, float value, const FxKnobLook& look) {
    const Vec2 c = rect.center();
    const float h = 0.5f * rect.width();
    const float plinth = h + 4.5f * s;

    paint_drop_shadow(p, c, plinth, s);
    p.circle(disc(c, plinth, Rgba::opaque(5, 5, 7)));
    p.circle({c, plinth, Rgba::transparent(),
              centred(1.3f * s, look.hovered || look.active ? k_ring_bright : Rgba::opaque(77, 74, 80))});
    p.circle(disc(c, h, Rgba::opaque(58, 57, 61), centred(1.2f * s, k_ring_bright)));
    p.circle(disc(c, 0.9f * h, Rgba::opaque(23, 22, 26), centred(s, Rgba::opaque(6, 6, 8))));
    p.circle(disc({c.x - 0.1f * h, c.y - 0.12f * h}, 0.76f * h, Rgba::opaque(38, 36, 42)));
    paint_knurl(p, c, h, s);
    paint_cap_shading(p, c, h);
    // The full track goes down first and is wider than the value arc, so a dark rim stays visible
    // on both sides of the lit part.
    paint_track_arc(p, c, 0.91f * h, k_track_divisions, 2.3f * s, Rgba::opaque(51, 47, 55));

    const Rgba arc_colour = look.active ? k_light : look.accent;
    // At 0 there is no arc at all, and NaN fails the comparison too. While the knob is active the
    // light colour replaces the accent, so the arc then appears even if the accent is transparent.
    if (look.lit && look.show_arc && value > 0.0f && !arc_colour.is_transparent()) {
        // A value beyond 1 (callers pass 0..1) still ends the arc on the
        // track's last division rather than winding on round the knob.
        const float divisions =
            clamp_between(std::ceil(float(k_track_divisions) * value), 1.0f, float(k_track_divisions));
        // Rounded up to whole divisions, so the smallest value above 0 already shows one: 0.5
        // gives 18 and 0.51 gives 19. The arc may run ahead of the pointer by less than one
        // division.
        const int n = int(divisions);
        paint_track_arc(p, c, 0.91f * h, n, 1.5f * s, arc_colour);
    }

    paint_ticks(p, c, h, s, look.centre_mark);
    // Uses the value itself, not the rounded division, so the pointer turns smoothly while the arc
    // grows in steps.
    const float pointer = value * k_sweep + k_sweep_start;
    p.segment(polar(c, 0.12f * h, pointer), polar(c, 0.71f * h, pointer), 2.5f * s,
              look.lit ? k_light : Rgba::opaque(91, 86, 94));
    // Painted last so that the hub lies over anything that reaches the middle, including the
    // pointer's inner end on a small knob.
    p.circle(disc(c, 3.4f * s, Rgba::opaque(7, 6, 9), centred(0.8f * s, Rgba::opaque(112, 108, 113))));
}

}  // namespace vantrel_amp_ui::fx_knob

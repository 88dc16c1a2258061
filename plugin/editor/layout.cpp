/*
 * Fits the fixed design into the window at one uniform scale, centred, and places each design box
 * in window coordinates. It also divides the register into equal steps and maps a horizontal
 * position back to the nearest of them.
 */
#include "plugin/editor/layout.hpp"

#include <cmath>

#include "plugin/editor/design_geometry.hpp"

namespace quorl::editor {

namespace tg = talvo::gui;

namespace {

// The smaller quotient wins, so the design fits in both directions. The floor of 0.01 also catches
// empty, negative and NaN sizes, which keeps the scale positive for everything derived from it.
float scale_for(float width, float height) {
    const float by_width = width / design::k_width;
    const float by_height = height / design::k_height;
    // An undecided comparison (either quotient NaN) keeps the width's.
    const float s = by_height < by_width ? by_height : by_width;
    if (std::isnan(s)) return 0.01f;
    return s > 0.01f ? s : 0.01f;
}

}  // namespace

Layout Layout::for_area(const tg::Rect& area) {
    const float s = scale_for(area.width(), area.height());
    // Design point (480, 300) lands on the centre of the area: at scale 1 and a centre of (600,
    // 400) the origin is (120, 100).
    const tg::Vec2 origin = area.center() - tg::Vec2{480.0f * s, 300.0f * s};
    const auto place = [&](const design::Box& b) {
        const tg::Vec2 min = origin + tg::Vec2{b.x, b.y} * s;
        return tg::Rect{min, min + tg::Vec2{b.width, b.height} * s};
    };
    Layout l;
    l.toggle_rects = {place(design::k_toggle_high_contrast), place(design::k_toggle_reduced_motion)};
    l.canvas = place(design::k_canvas);
    l.header_band = place(design::k_header_band);
    l.title_rect = place(design::k_title_rect);
    l.left_panel = place(design::k_left_panel);
    l.right_panel = place(design::k_right_panel);
    l.heading_row = place(design::k_heading_row);
    l.note_area = place(design::k_note_area);
    l.register_rect = place(design::k_register_rect);
    l.meter_area = place(design::k_meter_area);
    l.power_area = place(design::k_power_area);
    l.lamp_rect = place(design::k_lamp_rect);
    l.power_caption_row = place(design::k_power_caption_row);
    l.foot_rect = place(design::k_foot_rect);
    l.foot_caption_row = place(design::k_foot_caption_row);
    l.maker_at = origin + tg::Vec2{design::k_maker_x, design::k_maker_y} * s;
    l.scale = s;

    const tg::Rect inner = l.register_rect.inset(8.0f * s);
    const float gap = 4.0f * s;
    // Takes off the 8·s inset on both sides and 12 gaps, then divides by 13. At scale 1 a register
    // 584 wide gives steps of 40, starting 44 apart. The literals hold only for 13 steps, so they
    // must change along with design::k_steps.
    const float step_width = (l.register_rect.width() - 16.0f * s - 12.0f * gap) / 13.0f;
    for (int k = 0; k < design::k_steps; ++k) {
        const float x = inner.min.x + float(k) * (step_width + gap);
        l.step_rects[std::size_t(k)] = {{x, inner.min.y}, {x + step_width, inner.max.y}};
    }
    return l;
}

// Compares centres, so a position in a gap or beyond either end still yields a valid step. On a
// tie the left step wins, as only a strictly smaller distance replaces it; a NaN position gives 0.
int Layout::step_at(float x) const {
    int best = 0;
    float best_distance = INFINITY;
    for (int k = 0; k < design::k_steps; ++k) {
        const tg::Rect& r = step_rects[std::size_t(k)];
        const float d = std::fabs((r.min.x + r.max.x) / 2.0f - x);
        if (d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace quorl::editor

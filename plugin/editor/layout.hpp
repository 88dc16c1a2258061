#pragma once

// The editor's geometry for one frame: the 960 × 600 design canvas scaled
// uniformly to fit the UI area and centred in it. Every field is in screen
// points; `scale` is the points per design unit.

#include <array>

#include "talvo/gui/toolkit/geometry.hpp"

namespace quorl::editor {

struct Layout {
    std::array<talvo::gui::Rect, 2> toggle_rects;  // high contrast, then reduced motion
    talvo::gui::Rect canvas, header_band, title_rect, left_panel, right_panel, heading_row, note_area, register_rect;
    std::array<talvo::gui::Rect, 13> step_rects;  // step 0 leftmost
    talvo::gui::Rect meter_area, power_area, lamp_rect, power_caption_row, foot_rect, foot_caption_row;
    talvo::gui::Vec2 maker_at;
    float scale = 1.0f;

    // s = max(min(w / 960, h / 600), 0.01); an undecided comparison (NaN)
    // takes w / 960, and a NaN scale becomes 0.01.
    static Layout for_area(const talvo::gui::Rect& area);
    // The step whose centre is nearest to x (the lower one on a tie).
    int step_at(float x) const;
};

}  // namespace quorl::editor

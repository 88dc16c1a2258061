#pragma once

// The editor's fixed design canvas: 960 × 600 design units, origin top left,
// y downwards. The frame scales these rectangles to the window; the art
// generator (tools/kelvane_art) draws the plate at twice these numbers, so
// the plate's slots, wells and recesses lie under what the frame paints.

namespace quorl::editor::design {

struct Box {
    float x, y, width, height;
    constexpr float right() const { return x + width; }
    constexpr float bottom() const { return y + height; }
    constexpr float centre_x() const { return x + width / 2; }
    constexpr float centre_y() const { return y + height / 2; }
};

struct Circle {
    float x, y, radius;
};

inline constexpr float k_width = 960;
inline constexpr float k_height = 600;

inline constexpr Box k_toggle_high_contrast{736.5f, 471.5f, 158, 20};
inline constexpr Box k_toggle_reduced_motion{736.5f, 496.5f, 158, 20};
inline constexpr Box k_canvas{0, 0, 960, 600};
inline constexpr Box k_header_band{0, 0, 960, 58};
inline constexpr Box k_title_rect{330, 14, 300, 38};
inline constexpr Box k_left_panel{18, 72, 690, 510};
inline constexpr Box k_right_panel{722, 72, 220, 510};
inline constexpr Box k_heading_row{46, 84, 634, 20};
inline constexpr Box k_note_area{84, 122, 570, 116};
inline constexpr Box k_register_rect{58, 290, 610, 84};
inline constexpr Box k_meter_area{58, 452, 610, 76};
inline constexpr Box k_power_area{734, 84, 196, 292};
inline constexpr Box k_lamp_rect{815, 95, 34, 34};
inline constexpr Box k_power_caption_row{734, 135, 196, 18};
inline constexpr Box k_foot_rect{774, 204, 116, 116};
inline constexpr Box k_foot_caption_row{734, 346, 196, 28};
inline constexpr float k_maker_x = 24, k_maker_y = 16;

// The register's thirteen steps: step k at x = 66 + 46 k.
inline constexpr int k_steps = 13;
inline constexpr Box step_box(int k) { return {66.0f + 46.0f * float(k), 298, 42, 68}; }

// The two meter slots (input above output).
inline constexpr Box k_meter_slots[2] = {{96, 462, 548, 12}, {96, 490, 548, 12}};

// The round recess under the foot switch.
inline constexpr Circle k_foot_recess{k_foot_rect.centre_x(), k_foot_rect.centre_y(), 58};

}  // namespace quorl::editor::design

#pragma once

// The window shell of a product editor 1080 design units wide: the band
// across the top (brand, page tabs, preset box), rails between sections,
// the page plate behind a page, the bevelled window border and the shell's
// focus outline. Layout and painting only: the caller hit-tests the layout's
// rectangles, keeps the selected tab and whether the preset list is open,
// and passes hover, selection and focus into the painters. Lengths are
// design units times the scale s; colours premultiplied.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/painter.hpp"

namespace vantrel_amp_ui::shell {

using talvo::gui::Painter;
using talvo::gui::Rect;
using talvo::gui::Rgba;
using talvo::gui::TextureId;
using talvo::gui::Vec2;

// The shell's look, filled by the caller.
struct ShellTheme {
    std::optional<TextureId> art;  // present (and no high contrast): the band is this image, and rails,
                                   // preset box and tabs leave their surfaces to it
    Rgba band;                     // fill of the band
    Rgba band_rail;                // the two bars inside the band
    Rgba highlight;                // top lines of bars, rails, preset box and idle tabs; the border's light side
    Rgba rail;                     // fill of a rail; the bar of a closed preset box
    Rgba surface;                  // body of the preset box and of drawn tabs
    Rgba inner;                    // inner fill of the preset box and of idle tabs
    Rgba inner_hover;              // inner fill when hovered (and of the open preset box)
    Rgba inner_selected;           // inner fill of the selected tab
    Rgba inner_line;               // inner outlines of the preset box and tabs; rings of rail screws
    Rgba text;                     // hovered and selected tab labels, the preset name, focus outlines
    Rgba dim;                      // idle tab labels, the brand, the preset chevron
    Rgba accent;                   // underlines of the selected tab and the open preset box; hover rings
    Rgba frame;                    // base colour of the window border
    bool high_contrast = false;    // flat black surfaces, white strokes and texts, no artwork
};

// Rectangles in points.
struct ShellLayout {
    std::vector<Rect> tab_rects;  // one per tab, in order
    Rect band_rect;
    Rect tab_row_rect;
    Rect preset_rect;
};

// Width in design units of `text` in the proportional font at size 13 with
// 1.4 between characters (Unicode scalars; no spacing for one or none).
float label_width(Painter& painter, std::string_view text);

// Per label: ceil(max(label_width + 40, 90)); a NaN width gives 90.
std::vector<float> tab_widths(Painter& painter, std::span<const std::string_view> labels);

// The band (1080 × 82) at `origin`, the preset box at 748..1048 × 21..61,
// and the tab row (tabs 25..57 high, 4 apart, 8 from the row's ends)
// centred on 540 but ending at 733 at most and starting at 16 at least.
// `widths` are design units.
ShellLayout layout(Vec2 origin, float scale, std::span<const float> widths);

void paint_band(Painter& painter, const ShellLayout& layout, float scale, const ShellTheme& theme);
void paint_rail(Painter& painter, const Rect& rect, float scale, const ShellTheme& theme);
// "VANTREL AUDIO" left of the tab row, on one line when it fits, else two.
void paint_brand(Painter& painter, const ShellLayout& layout, float scale, const ShellTheme& theme);
// Two inside outlines: the rectangle's edge, and a fainter one 2.5s within.
void paint_focus(Painter& painter, const Rect& rect, float scale, const ShellTheme& theme);
void paint_preset(Painter& painter, const Rect& rect, std::string_view name, bool open, bool hovered, bool focused,
                  float scale, const ShellTheme& theme);
// The page's plate image over the page rectangle widened by 16s on both
// sides and deepened by 20s, clipped to exactly that area (not the caller's clip).
void paint_page_plate(Painter& painter, const Rect& rect, float scale, TextureId texture);
void paint_window_border(Painter& painter, const Rect& rect, float scale, const ShellTheme& theme);
void paint_tab(Painter& painter, const Rect& rect, std::string_view label, bool selected, bool hovered, bool focused,
               float scale, const ShellTheme& theme);

// `a` moved towards `c` by `t` in gamma space: each premultiplied channel
// becomes trunc((1 − t)a + tc + 0.5) clamped to 0..255, computed in f32.
Rgba moved_towards(Rgba a, Rgba c, float t);

}  // namespace vantrel_amp_ui::shell

namespace vantrel_amp_ui {
using shell::ShellLayout;
using shell::ShellTheme;
}  // namespace vantrel_amp_ui

#pragma once

// Letter-spaced text: centred on a point (paint_tracked_text) or set on a
// baseline at a left, centre or right anchor (paint_baseline_text). Both
// return the rectangle the visible text occupies: the laid-out width less the
// tracking after the last letter, so that neighbours, outlines and hit areas
// can be placed from it.

#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/painter.hpp"

namespace vantrel_amp_ui {

using talvo::gui::FontId;
using talvo::gui::Painter;
using talvo::gui::Rect;
using talvo::gui::Rgba;
using talvo::gui::TextAlign;
using talvo::gui::Vec2;

struct TextRow {
    std::string_view text;
    float top = 0.0f;     // from the top of the laid-out text
    float height = 0.0f;  // measure_text(...).y
};

// Text split into rows at every "\n", each row followed by the tracking after
// every letter (our painter puts it only between letters, so a non-empty row
// is measure_text(row, T).x + T wide, an empty one 0).
struct TextLayout {
    std::vector<TextRow> rows;
    float width = 0.0f;     // W: the widest row, trailing tracking included
    float height = 0.0f;    // H: the rows' heights summed
    float baseline = 0.0f;  // b: the font's ascent when the first row has a letter, else 0.8 × size
};

TextLayout layout_text(Painter& painter, std::string_view text, FontId font, float size, float tracking);

// Paints a layout's rows (one TextShape each, spacing `tracking`) with its top-left corner at `top_left`.
void paint_layout(Painter& painter, const TextLayout& layout, Vec2 top_left, FontId font, float size, float tracking,
                  Rgba colour);

// The text centred on `centre`: (x − w/2, y − H/2) to (x + w/2, y + H/2) with
// w = W − tracking (an empty text gives width −tracking).
Rect paint_tracked_text(Painter& painter, Vec2 centre, std::string_view text, FontId font, float size, float tracking,
                        Rgba colour);

// The text with its first baseline at `anchor.y`, starting at, centred on or
// ending at `anchor.x` (Left, Center, Right; any other value acts as Right).
Rect paint_baseline_text(Painter& painter, Vec2 anchor, std::string_view text, FontId font, float size, float tracking,
                         Rgba colour, TextAlign alignment);

}  // namespace vantrel_amp_ui

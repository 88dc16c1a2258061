#pragma once

// The effects knob's painter: a machined metal knob on a dark plinth, with a
// knurled rim, a graded cap, a value arc, eleven scale ticks and a pointer.
// A pure function of its arguments; the caller handles interaction.

#include "talvo/gui/toolkit/painter.hpp"

namespace vantrel_amp_ui::fx_knob {

using talvo::gui::Painter;
using talvo::gui::Rect;
using talvo::gui::Rgba;

// What the knob shows besides its value.
struct FxKnobLook {
    bool lit = false;          // the effect is active: bright pointer, the arc may show
    bool show_arc = false;     // paint the value arc (with lit and a value above 0)
    bool hovered = false;      // brightens the outer ring
    bool active = false;       // brightens the outer ring; the arc takes the light colour
    bool centre_mark = false;  // the middle tick is highlighted
    Rgba accent;               // the arc's colour when not active
};

// Paints the knob in the square around the centre of `rect` whose half side
// is half the rectangle's width (the height plays no part). `value` is the
// normalized value, not clamped (callers pass 0..1). Angles count from
// straight up: −135° at 0, +135° at 1.
void paint(Painter& painter, const Rect& rect, float scale, float value, const FxKnobLook& look);

}  // namespace vantrel_amp_ui::fx_knob

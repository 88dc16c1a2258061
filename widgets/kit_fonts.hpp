#pragma once

// The kit's two fonts, DejaVu Sans (proportional) and DejaVu Sans Mono, from
// the program's embedded assets.

#include "talvo/gui/toolkit/gui_context.hpp"

namespace vantrel_amp_ui {

// Rasterised once at 32 pixels: the kit's 7–16 point text at two pixels per point.
inline constexpr float k_kit_font_pixels = 32.0f;

struct KitFonts {
    talvo::gui::FontId proportional;
    talvo::gui::FontId monospace;
};

// Adds both fonts to the context and makes them its proportional and
// monospace families. Call it once per context, before the first frame or
// between frames (the font atlas cannot change inside one). The glyphs cover
// Latin (to Latin Extended-B), Greek, Cyrillic, general punctuation and the
// minus sign.
KitFonts install_kit_fonts(talvo::gui::GuiContext& context);

}  // namespace vantrel_amp_ui

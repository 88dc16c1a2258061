#pragma once

// The editor's fonts: the display family "kelvane-display" (Cinzel, with
// DejaVu Sans merged in for the characters Cinzel lacks) and the
// proportional family (DejaVu Sans, also the toolkit's own font), each baked
// as a ladder of pixel sizes, since the toolkit rasterises fixed sizes and the
// editor draws from 10.5 points up to about 97 at up to 2 pixels per point.
// Text is drawn from the smallest rung at least as large as its size in
// pixels (the largest when none is).

#include <array>
#include <span>

#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace quorl::editor {

// A font of the ladder and the size (points) to draw it at.
struct FontRef {
    talvo::gui::FontId font;
    float size = 0.0f;
    friend bool operator==(const FontRef&, const FontRef&) = default;
};

// Rung sizes in pixels; the rungs from k_first_large_rung on carry only the
// characters the editor draws that large (note names, digits, signs, capitals).
inline constexpr std::array<float, 11> k_font_rungs = {12, 16, 21, 27, 35, 45, 58, 76, 100, 140, 196};
inline constexpr std::size_t k_first_large_rung = 7;

enum class EditorFamily { Display, Proportional };

// The fonts of one context, once installed.
struct EditorFonts {
    int installed_in_frame = 0;
    std::array<talvo::gui::FontId, k_font_rungs.size()> display{};
    std::array<talvo::gui::FontId, k_font_rungs.size()> proportional{};
};

// Installs the fonts once per context (the first frame of the context, first
// thing); they are usable from the next frame, for which it asks at once.
void install_fonts(talvo::gui::Ui& ui);
// The installed fonts, or none before install_fonts.
const EditorFonts* installed_fonts(const talvo::gui::GuiContext& context);

// The display face at `size` points: the proportional family until the frame
// after install_fonts, then "kelvane-display".
FontRef display(talvo::gui::Ui& ui, float size);
// The proportional family at `size` points (the toolkit's default font before
// the fonts are usable).
FontRef proportional(talvo::gui::Ui& ui, float size);

// The rung for a text of `pixels` pixels.
std::size_t rung_for(float pixels);

}  // namespace quorl::editor

#pragma once

// The editor's text helpers: the pitch register's step labels and readout,
// letter-spaced text laid out once, and text with a soft accent-coloured
// halo made of offset copies.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/painter.hpp"

namespace quorl::editor {

// "0", "−1" ... "−12", with the minus sign U+2212.
inline constexpr std::array<std::string_view, 13> k_step_labels = {
    "0",       "\u22121", "\u22122", "\u22123",  "\u22124",  "\u22125", "\u22126",
    "\u22127", "\u22128", "\u22129", "\u221210", "\u221211", "\u221212"};

// The step's label and its unit: readout(3) is "−3 st"; steps above 12 read as 12.
std::string readout(unsigned step);

// Text laid out with `spacing` extra points after every letter (the last one
// included in `width`, as the widget kit's rows count it), one row per line.
struct SpacedText {
    struct Row {
        std::string text;
        float top = 0.0f;
    };
    std::vector<Row> rows;
    talvo::gui::FontId font;
    float size = 0.0f;
    float spacing = 0.0f;
    talvo::gui::Rgba colour;
    float width = 0.0f;
    float height = 0.0f;
};

SpacedText spaced(talvo::gui::Painter& painter, std::string_view text, talvo::gui::FontId font, float size,
                  talvo::gui::Rgba colour, float spacing);

// The accent colour of the halo, and its rings from the outside in: offset
// (points before scaling) and share of the strength.
inline constexpr talvo::gui::Rgba k_glow_accent = talvo::gui::Rgba::opaque(164, 221, 242);
struct GlowRing {
    float offset;
    float share;
};
inline constexpr std::array<GlowRing, 3> k_glow_rings = {{{2.4f, 0.10f}, {1.4f, 0.16f}, {0.7f, 0.22f}}};

// Paints the halo (for strength > 0: per ring, copies at +x, −x, +y, −y of
// offset × scale in the ring's colour, the accent × strength × share), then
// the text itself at `pos` in `colour`.
void glow_text(talvo::gui::Painter& painter, const SpacedText& text, talvo::gui::Vec2 pos, talvo::gui::Rgba colour,
               float strength, float scale);

}  // namespace quorl::editor

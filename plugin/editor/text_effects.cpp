/*
 * Builds the step readout, and lays text out once so that it can be painted many times. spaced
 * turns the widget kit's layout into a SpacedText, and glow_text paints that same layout at
 * shifted positions without measuring again.
 */
#include "plugin/editor/text_effects.hpp"

#include <algorithm>

#include "widgets/text_painters.hpp"

namespace quorl::editor {
namespace tg = talvo::gui;

std::string readout(unsigned step) {
    // The table ends at index 12, so larger steps are clamped before the lookup.
    std::string text(k_step_labels[std::min(step, 12u)]);
    text += " st";
    return text;
}

SpacedText spaced(tg::Painter& painter, std::string_view text, tg::FontId font, float size, tg::Rgba colour,
                  float spacing) {
    const vantrel_amp_ui::TextLayout layout = vantrel_amp_ui::layout_text(painter, text, font, size, spacing);
    SpacedText out;
    // Row text is copied, so the result owns its strings and can outlive `text`.
    for (const vantrel_amp_ui::TextRow& row : layout.rows) out.rows.push_back({std::string(row.text), row.top});
    out.font = font;
    out.size = size;
    out.spacing = spacing;
    out.colour = colour;
    out.width = layout.width;
    out.height = layout.height;
    return out;
}

namespace {

void paint_copy(tg::Painter& painter, const SpacedText& text, tg::Vec2 pos, tg::Rgba colour) {
    for (const SpacedText::Row& row : text.rows)
        painter.text({text.font, text.size, {pos.x, pos.y + row.top}, row.text, colour, text.spacing});
}

}  // namespace

void glow_text(tg::Painter& painter, const SpacedText& text, tg::Vec2 pos, tg::Rgba colour, float strength,
               float scale) {
    // Also false for NaN, which leaves just the plain text.
    if (strength > 0.0f) {
        for (const GlowRing& ring : k_glow_rings) {
            const tg::Rgba ring_colour = k_glow_accent.scaled(strength * ring.share);
            const float d = ring.offset * scale;
            for (const tg::Vec2 at : {tg::Vec2{pos.x + d, pos.y}, tg::Vec2{pos.x - d, pos.y},
                                      tg::Vec2{pos.x, pos.y + d}, tg::Vec2{pos.x, pos.y - d}}) {
                paint_copy(painter, text, at, ring_colour);
            }
        }
    }
    // Painted last so that the text lies over its halo.
    paint_copy(painter, text, pos, colour);
}

}  // namespace quorl::editor

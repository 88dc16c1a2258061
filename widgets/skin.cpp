/*
 * Paints the outline, well and image pieces straight onto the caller's painter, keeping nothing
 * between calls. The outline and the well take their colours and high-contrast choice from the
 * skin, while the texture painter needs only its arguments.
 */
#include "widgets/skin.hpp"

namespace vantrel_amp_ui {

using talvo::gui::corner_radius;
using talvo::gui::RectShape;
using talvo::gui::StrokePlacement;

void Skin::paint_focus(Painter& painter, const Rect& rect, float scale) const {
    const float width = high_contrast ? 2.0f * scale : 1.5f * scale;
    painter.rect(RectShape{rect.grown(2.0f * scale),
                           corner_radius(2.0f * scale),
                           Rgba::transparent(),
                           {width, text, StrokePlacement::Outside}});
}

void paint_well(Painter& painter, const Rect& rect, float radius, float width, const Skin& skin) {
    const std::uint8_t r = corner_radius(radius);
    if (skin.high_contrast) {
        painter.stroke_rect(rect, r, {width, skin.line, StrokePlacement::Inside});
        return;
    }
    painter.fill_rect(rect, r, Rgba::from_unmultiplied(9, 8, 10, 232));
    // The lines stop one radius short of each side, clear of the rounded corners.
    const float x0 = rect.min.x + radius;
    const float x1 = rect.max.x - radius;
    struct Shade {
        float y;
        float width;
        Rgba colour;
    };
    // The three dark lines touch without overlapping: at width 1 they cover 0 to 1, 1 to 2 and 2
    // to 3 below the top edge. The highlight covers 0.1 to 0.9 below the bottom edge.
    const Shade shades[] = {
        {rect.min.y + 0.5f * width, width, Rgba::black(150)},
        {rect.min.y + 1.5f * width, width, Rgba::black(105)},
        {rect.min.y + 2.5f * width, width, Rgba::black(60)},
        {rect.max.y + 0.5f * width, 0.8f * width, Rgba{14, 14, 14, 14}},  // white at alpha 14, under the well
    };
    for (const Shade& s : shades) painter.segment({x0, s.y}, {x1, s.y}, s.width, s.colour);
}

void paint_texture(Painter& painter, TextureId texture, const Rect& rect, Rgba tint) {
    painter.image({texture, rect, {0.0f, 0.0f}, {1.0f, 1.0f}, tint});
}

}  // namespace vantrel_amp_ui

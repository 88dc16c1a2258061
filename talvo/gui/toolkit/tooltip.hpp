#pragma once

// Hover tooltips: their look, the text wrapped into lines no wider than the
// look allows, and the box placed inside the window area beside the widget
// it explains (below it, else above, else to a side), never over it while
// there is room elsewhere, and off its neighbours where the area leaves room.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/painter.hpp"

namespace talvo::gui {

struct TooltipLook {
    std::optional<FontId> font;  // none: the font of the proportional family
    float size = 13.0f;          // points
    float wrap_width = 300.0f;   // the longest line of text, points
    float padding = 6.0f;        // between the box's edge and the text
    float gap = 4.0f;            // between the box and the widget, and the area's edges
    float line_height = 1.25f;   // times the size
    std::uint8_t radius = 3;
    Rgba fill = Rgba::opaque(20, 20, 24);
    Rgba text = Rgba::opaque(230, 230, 235);
    Stroke border{1.0f, Rgba::opaque(110, 110, 128), StrokePlacement::Inside};
    friend bool operator==(const TooltipLook&, const TooltipLook&) = default;
};

// One tooltip as it is painted: its box and each line's text and top-left corner.
struct TooltipLayout {
    struct Line {
        std::string text;
        Vec2 pos;
    };
    Rect box;
    FontId font;
    float size = 0.0f;
    std::vector<Line> lines;
};

// `text` broken into lines at spaces (and at newlines) so that each line
// measures at most `width`; a word longer than a line is broken between
// characters. The spaces at the breaks are dropped.
std::vector<std::string> wrap_text(Painter& painter, FontId font, float size, std::string_view text, float width);

// Where a box of `size` goes for a widget whose rectangle is `widget`:
// horizontally centred on the pointer (the widget's centre when the pointer
// is unknown), and below the widget, else above it, else right or left of it,
// `gap` away from the widget and from the edges of `area`. The first of these
// places that covers none of `keep_clear` (the widget's neighbours; those
// overlapping the widget itself are ignored) wins; when each covers one, the
// box moves on in the same direction past the neighbours in its way, `gap`
// from them. When no place is clear, the first place beside the widget is
// taken all the same; when none of these fits, the box is only kept inside
// `area`.
Rect place_tooltip(Vec2 size, const Rect& widget, std::optional<Vec2> pointer, const Rect& area, float gap,
                   std::span<const Rect> keep_clear = {});

// The wrapped, placed tooltip; the wrap width shrinks to what `area` holds.
TooltipLayout layout_tooltip(Painter& painter, const TooltipLook& look, std::string_view text, const Rect& widget,
                             std::optional<Vec2> pointer, const Rect& area, std::span<const Rect> keep_clear = {});

void paint_tooltip(Painter& painter, const TooltipLook& look, const TooltipLayout& layout);

}  // namespace talvo::gui

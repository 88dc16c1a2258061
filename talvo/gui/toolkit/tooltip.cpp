/*
 * Wraps a tooltip's text, sizes a box around the lines, places that box near a widget and paints
 * it. layout_tooltip drives the first three steps and returns a TooltipLayout with finished
 * positions, so paint_tooltip neither measures nor places anything. The Painter is needed during
 * layout too, because line breaks and box width come from its text measurements. No state is kept
 * between calls.
 */
#include "talvo/gui/toolkit/tooltip.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "talvo/gui/toolkit/utf8.hpp"

namespace talvo::gui {
namespace {

// Negative values pass through, so callers add their own lower bound.
float finite_or(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

// Whether two rectangles share some area (touching edges do not).
bool overlaps(const Rect& a, const Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// The start of `x` clamped so that [x, x + length] lies in [lo, hi]; the low
// end wins when it cannot.
float fit(float x, float length, float lo, float hi) { return std::max(std::min(x, hi - length), lo); }

// Breaks one word that is wider than `width` between characters: all pieces
// but the last go to `lines`, the last is returned.
std::string break_word(Painter& painter, FontId font, float size, std::string_view word, float width,
                       std::vector<std::string>& lines) {
    std::string piece;
    // next_code_point moves i past one character and is the loop's only advance, so a piece never
    // ends inside a multi-byte character.
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t start = i;
        next_code_point(word, i);
        const std::string_view ch = word.substr(start, i - start);
        // The first character of a piece is accepted even when it alone is wider than `width`;
        // otherwise empty lines would be pushed.
        if (!piece.empty() && painter.measure_text(font, size, piece + std::string(ch), 0.0f).x > width) {
            lines.push_back(std::move(piece));
            piece.clear();
        }
        piece += ch;
    }
    return piece;
}

// Greedy wrapping: a word joins the current line while the joined text still measures at most
// `width`. The whole candidate is measured each time rather than adding up word widths.
void wrap_paragraph(Painter& painter, FontId font, float size, std::string_view text, float width,
                    std::vector<std::string>& lines) {
    std::string line;
    std::size_t at = 0;
    // After the last word `at` becomes size + 1, which ends the loop. Empty text still makes one
    // pass, with an empty word.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        // Leading, trailing and repeated spaces give empty words; skipping them collapses each run
        // to the single space added below.
        if (word.empty()) continue;
        const std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (painter.measure_text(font, size, candidate, 0.0f).x <= width) {
            line = candidate;
            continue;
        }
        // The finished line must go out before break_word appends its pieces, or the lines would
        // be out of order.
        if (!line.empty()) lines.push_back(std::move(line));
        line = painter.measure_text(font, size, word, 0.0f).x <= width
                   ? std::string(word)
                   : break_word(painter, font, size, word, width, lines);
    }
    // Pushed even when empty, so a blank paragraph keeps its row.
    lines.push_back(std::move(line));
}

}  // namespace

// Each newline ends a paragraph that is wrapped on its own: "a\n\nb" gives three lines, the middle
// one empty. The result has at least one line, even for empty text.
std::vector<std::string> wrap_text(Painter& painter, FontId font, float size, std::string_view text, float width) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find('\n', at);
        wrap_paragraph(painter, font, size, text.substr(at, end == std::string_view::npos ? end : end - at), width,
                       lines);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return lines;
}

Rect place_tooltip(Vec2 size, const Rect& widget, std::optional<Vec2> pointer, const Rect& area, float gap,
                   std::span<const Rect> keep_clear) {
    const float left = area.min.x + gap, right = area.max.x - gap;
    const float top = area.min.y + gap, bottom = area.max.y - gap;
    // Only the pointer's x matters; the vertical position comes from the widget.
    const float anchor = pointer && std::isfinite(pointer->x) ? pointer->x : widget.center().x;
    const float x = fit(anchor - size.x / 2, size.x, left, right);
    const float y = fit(widget.center().y - size.y / 2, size.y, top, bottom);
    const auto at = [&](float x0, float y0) { return Rect::from_size({x0, y0}, size); };

    // Neighbours that overlap the widget (a panel it lies in) cannot be kept clear.
    std::vector<Rect> others;
    for (const Rect& r : keep_clear)
        if (!overlaps(r, widget)) others.push_back(r);
    // The neighbours a box would cover.
    const auto covered = [&](const Rect& box) {
        std::vector<Rect> out;
        for (const Rect& r : others)
            if (overlaps(box, r)) out.push_back(r);
        return out;
    };

    // Beside the widget: below, above, right, left.
    std::vector<Rect> beside;
    // With the widget's bottom at 100, a gap of 4 and a height of 20, the box spans 104 to 124 and
    // needs `bottom` to be at least 124. The max matters for a widget lying above the area: the
    // box then starts at `top`.
    if (widget.max.y + gap + size.y <= bottom) beside.push_back(at(x, std::max(widget.max.y + gap, top)));
    if (widget.min.y - gap - size.y >= top)
        beside.push_back(at(x, std::min(widget.min.y - gap - size.y, bottom - size.y)));
    if (widget.max.x + gap + size.x <= right) beside.push_back(at(std::max(widget.max.x + gap, left), y));
    if (widget.min.x - gap - size.x >= left)
        beside.push_back(at(std::min(widget.min.x - gap - size.x, right - size.x), y));
    // The order of `beside` is the order of preference, here and in the fallbacks below.
    for (const Rect& box : beside)
        if (covered(box).empty()) return box;

    // Further out in the same directions, past the neighbours in the way.
    const auto slide = [&](Rect box, auto step) -> std::optional<Rect> {
        // Stepping past one neighbour can land on another, so the box is tested again after each
        // step. The bound is enough because a neighbour once passed is not met again in the same
        // direction, and it also guarantees an end.
        for (std::size_t moves = 0; moves <= others.size(); ++moves) {
            const std::vector<Rect> in_the_way = covered(box);
            if (in_the_way.empty()) return box;
            box = step(box, in_the_way);
            if (box.min.x < left || box.max.x > right || box.min.y < top || box.max.y > bottom) return std::nullopt;
        }
        return std::nullopt;
    };
    // Clears the furthest neighbour at once: bottoms at 120 and 140 with a gap of 4 give a new top
    // of 144.
    const auto down = [&](const Rect& box, const std::vector<Rect>& in_the_way) {
        float y0 = box.min.y;
        for (const Rect& r : in_the_way) y0 = std::max(y0, r.max.y + gap);
        return at(box.min.x, y0);
    };
    // Works on the bottom edge, then subtracts the height to get back to the top-left corner.
    const auto up = [&](const Rect& box, const std::vector<Rect>& in_the_way) {
        float y1 = box.max.y;
        for (const Rect& r : in_the_way) y1 = std::min(y1, r.min.y - gap);
        return at(box.min.x, y1 - size.y);
    };
    const auto rightwards = [&](const Rect& box, const std::vector<Rect>& in_the_way) {
        float x0 = box.min.x;
        for (const Rect& r : in_the_way) x0 = std::max(x0, r.max.x + gap);
        return at(x0, box.min.y);
    };
    const auto leftwards = [&](const Rect& box, const std::vector<Rect>& in_the_way) {
        float x1 = box.max.x;
        for (const Rect& r : in_the_way) x1 = std::min(x1, r.min.x - gap);
        return at(x1 - size.x, box.min.y);
    };
    for (const Rect& box : beside) {
        std::optional<Rect> found;
        // The direction is read back from the position. Clamping moved the boxes below and above
        // only away from the widget, so these tests still recognise them.
        if (box.min.y >= widget.max.y)
            found = slide(box, down);
        else if (box.max.y <= widget.min.y)
            found = slide(box, up);
        else if (box.min.x >= widget.max.x)
            found = slide(box, rightwards);
        else
            found = slide(box, leftwards);
        if (found) return *found;
    }

    // No room clear of the neighbours: beside the widget all the same, else
    // only inside the area.
    if (!beside.empty()) return beside.front();
    // This box may cover the widget.
    return at(x, fit(widget.max.y + gap, size.y, top, bottom));
}

TooltipLayout layout_tooltip(Painter& painter, const TooltipLook& look, std::string_view text, const Rect& widget,
                             std::optional<Vec2> pointer, const Rect& area, std::span<const Rect> keep_clear) {
    TooltipLayout layout;
    layout.font = look.font.value_or(painter.family(FontFamily::Proportional));
    layout.size = std::max(finite_or(look.size, 0.0f), 0.0f);
    const float padding = std::max(finite_or(look.padding, 0.0f), 0.0f);
    const float gap = std::max(finite_or(look.gap, 0.0f), 0.0f);
    // An area 200 wide with gap 4 and padding 6 leaves 180, so a wrap width of 300 shrinks to 180.
    const float room = area.width() - 2.0f * (gap + padding);
    // The lower bound of one text size applies when the area is tiny or `room` is negative; the
    // box may then be wider than the area.
    const float wrap = std::max(std::min(finite_or(look.wrap_width, room), room), layout.size);
    const std::vector<std::string> lines = wrap_text(painter, layout.font, layout.size, text, wrap);

    const float line_height = layout.size * std::max(finite_or(look.line_height, 1.0f), 1.0f);
    float widest = 0.0f;
    for (const std::string& line : lines)
        widest = std::max(widest, painter.measure_text(layout.font, layout.size, line, 0.0f).x);
    // The last line counts only its text size, without the extra spacing. Two lines at size 13,
    // line height 16.25 and padding 6 give 32.5 - 3.25 + 12 = 41.25, rounded up to 42.
    const Vec2 size{std::ceil(widest + 2.0f * padding),
                    std::ceil(line_height * float(lines.size()) - (line_height - layout.size) + 2.0f * padding)};
    // On whole points, so that the text's pixels are not smeared.
    const Rect placed = place_tooltip(size, widget, pointer, area, gap, keep_clear);
    // The size is already whole, so rounding this corner makes the opposite one whole too.
    layout.box = Rect::from_size({std::round(placed.min.x), std::round(placed.min.y)}, size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Vec2 pos{layout.box.min.x + padding, layout.box.min.y + padding + line_height * float(i)};
        layout.lines.push_back({lines[i], pos});
    }
    return layout;
}

void paint_tooltip(Painter& painter, const TooltipLook& look, const TooltipLayout& layout) {
    // The box goes first so that the text lies on top of it.
    painter.rect({layout.box, look.radius, look.fill, look.border});
    for (const TooltipLayout::Line& line : layout.lines)
        painter.text({layout.font, layout.size, line.pos, line.text, look.text, 0.0f});
}

}  // namespace talvo::gui

/*
 * Measures text row by row and paints it from the resulting layout. The two painters that take a
 * centre or an anchor follow the same path: layout_text first, then the trailing tracking comes
 * off the width, then the top-left corner is worked out and paint_layout draws the rows. The rows
 * are views into the caller's text, so that text must outlive the layout.
 */
#include "widgets/text_painters.hpp"

namespace vantrel_amp_ui {

TextLayout layout_text(Painter& painter, std::string_view text, FontId font, float size, float tracking) {
    TextLayout layout;
    float top = 0.0f;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view row = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        const Vec2 measured = painter.measure_text(font, size, row, tracking);
        const float width = row.empty() ? 0.0f : measured.x + tracking;
        // The first row sets the width outright, since with negative tracking it can be below the
        // initial 0.
        if (layout.rows.empty() || width > layout.width) layout.width = width;
        // An empty row still adds its measured height. Even an empty text pushes one row, which is
        // what lets rows.front() be read below.
        layout.rows.push_back({row, top, measured.y});
        top += measured.y;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    layout.height = top;
    layout.baseline = layout.rows.front().text.empty() ? 0.8f * size : painter.ascent(font, size);
    return layout;
}

void paint_layout(Painter& painter, const TextLayout& layout, Vec2 top_left, FontId font, float size, float tracking,
                  Rgba colour) {
    for (const TextRow& row : layout.rows)
        painter.text({font, size, {top_left.x, top_left.y + row.top}, std::string(row.text), colour, tracking});
}

Rect paint_tracked_text(Painter& painter, Vec2 centre, std::string_view text, FontId font, float size, float tracking,
                        Rgba colour) {
    const TextLayout layout = layout_text(painter, text, font, size, tracking);
    // Letters measuring 20 with tracking 2 lay out 22 wide; taking the 2 off centres the visible
    // 20.
    const float w = layout.width - tracking;
    const Rect rect{{centre.x - 0.5f * w, centre.y - 0.5f * layout.height},
                    {centre.x + 0.5f * w, centre.y + 0.5f * layout.height}};
    paint_layout(painter, layout, rect.min, font, size, tracking, colour);
    return rect;
}

Rect paint_baseline_text(Painter& painter, Vec2 anchor, std::string_view text, FontId font, float size, float tracking,
                         Rgba colour, TextAlign alignment) {
    const TextLayout layout = layout_text(painter, text, font, size, tracking);
    const float w = layout.width - tracking;
    float left = anchor.x - w;
    if (alignment == TextAlign::Left)
        left = anchor.x;
    else if (alignment == TextAlign::Center)
        left = anchor.x - 0.5f * w;
    const float top = anchor.y - layout.baseline;
    paint_layout(painter, layout, {left, top}, font, size, tracking, colour);
    return {{left, top}, {left + w, top + layout.height}};
}

}  // namespace vantrel_amp_ui

/*
 * Measures text by plain arithmetic and keeps a stack of effective clips beside the recorded
 * shapes. A push or pop changes both, so clip() agrees with the recorded sequence.
 */
#include "talvo/gui/toolkit/recording_painter.hpp"

#include "platform/fatal.hpp"
#include "talvo/gui/toolkit/utf8.hpp"

namespace talvo::gui {

RecordingPainter::RecordingPainter(Rect clip, float glyph_advance, float ascent_ratio)
    : clips_{clip}, glyph_advance_(glyph_advance), ascent_ratio_(ascent_ratio) {}

Vec2 RecordingPainter::measure_text(FontId, float size, std::string_view text, float letter_spacing) {
    const std::size_t n = count_code_points(text);
    // Must come before the n - 1 below, which would wrap around for an unsigned zero.
    if (n == 0) return {0.0f, size};
    return {float(n) * glyph_advance_ * size + float(n - 1) * letter_spacing, size};
}

void RecordingPainter::push_clip(const Rect& rect, ClipMode mode) {
    // The stack holds the combined clip, while the record keeps the rectangle as passed.
    clips_.push_back(mode == ClipMode::Replace ? rect : clips_.back().intersection(rect));
    shapes_.emplace_back(PushClipShape{rect, mode});
}

void RecordingPainter::pop_clip() {
    // The bottom entry is the starting clip; clip() and push_clip read back() and need it.
    if (clips_.size() <= 1) platform::fatal("painter clip popped without a matching push");
    clips_.pop_back();
    shapes_.emplace_back(PopClipShape{});
}

}  // namespace talvo::gui

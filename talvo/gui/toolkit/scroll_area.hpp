#pragma once

// A vertical scroll area: a viewport over content taller than it. Begin it
// (constructing it) with the viewport rectangle, the content's height and the
// width kept for the scroll bar at the right edge; lay the content out from
// `content_origin()`; end it. In between, the painter's clip and the Ui's
// interaction clip are the viewport, so content scrolled out of view is
// neither drawn nor reachable by the pointer.
//
// The offset lives in the Ui's IdMemory under the area's id (a float, the
// points scrolled down) and is clamped at every begin to
// 0..max(content − height, 0), so content that shrank pulls it back. Ending
// applies the frame's vertical scroll that the content left unconsumed while
// the pointer is over the viewport (a line is 40 points, a page the
// viewport's height; points as they come) and consumes it; the thumb drags
// and a click on the track pages. The new offset shows from the next frame:
// the content of this frame was already laid out. When the content is no
// taller than the viewport there is no bar and the area takes no scroll.

#include "talvo/gui/toolkit/color.hpp"
#include "talvo/gui/toolkit/geometry.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "talvo/gui/toolkit/widget_id.hpp"

namespace talvo::gui {

struct ScrollBarLook {
    Rgba track = Rgba{0, 0, 0, 110};
    Rgba thumb = Rgba::opaque(72, 78, 82);
    Rgba thumb_active = Rgba::opaque(120, 128, 134);  // hovered or dragged
};

class ScrollArea {
public:
    static constexpr float k_line_points = 40.0f;

    ScrollArea(Ui& ui, WidgetId id, const Rect& rect, float content_height, float bar_width, ScrollBarLook look = {});
    ~ScrollArea();  // ends the area when end() was not called
    ScrollArea(const ScrollArea&) = delete;
    ScrollArea& operator=(const ScrollArea&) = delete;

    // The top-left corner of the content in this frame.
    Vec2 content_origin() const { return {rect_.min.x, rect_.min.y - offset_}; }
    // This frame's offset, clamped.
    float offset() const { return offset_; }
    float max_offset() const { return max_offset_; }
    // The content is taller than the viewport: the bar shows and the area scrolls.
    bool scrolls() const { return max_offset_ > 0.0f; }
    // The bar's strip at the right edge, `bar_width` wide.
    Rect bar_rect() const;
    // The thumb in this frame's bar.
    Rect thumb_rect() const;

    // Pops the clips, handles the bar and the remaining scroll, stores the
    // offset for the next frame and paints the bar.
    void end();

private:
    Ui& ui_;
    WidgetId id_;
    Rect rect_;
    float content_height_;
    float bar_width_;
    ScrollBarLook look_;
    float offset_ = 0.0f;
    float max_offset_ = 0.0f;
    bool ended_ = false;
};

}  // namespace talvo::gui

/*
 * Runs a scroll area over one frame: the constructor clamps the stored offset and pushes both
 * clips, the caller lays out content, and end() pops the clips and works out the next offset.
 * Thumb drag, track click and leftover scroll adjust that offset in turn before it is clamped and
 * stored. The bar is painted from this frame's offset, matching the content already laid out.
 */
#include "talvo/gui/toolkit/scroll_area.hpp"

#include <cmath>

namespace talvo::gui {
namespace {

// Where a thumb drag started: the offset and the pointer's y at the press.
struct ThumbGrab {
    float offset = 0.0f;
    float pointer_y = 0.0f;
};

// x clamped to 0..hi; NaN gives 0.
float clamp_offset(float x, float hi) {
    // Written as a negation because comparisons with NaN are false, so NaN takes this branch too.
    if (!(x > 0.0f)) return 0.0f;
    return x < hi ? x : hi;
}

float unit_points(ScrollUnit unit, float page) {
    switch (unit) {
        case ScrollUnit::Points: return 1.0f;
        case ScrollUnit::Lines: return ScrollArea::k_line_points;
        case ScrollUnit::Pages: return page;
    }
    return 1.0f;
}

}  // namespace

ScrollArea::ScrollArea(Ui& ui, WidgetId id, const Rect& rect, float content_height, float bar_width, ScrollBarLook look)
    : ui_(ui), id_(id), rect_(rect), content_height_(content_height), bar_width_(bar_width), look_(look) {
    const float room = content_height - rect.height();
    max_offset_ = room > 0.0f ? room : 0.0f;  // NaN gives 0
    offset_ = clamp_offset(ui.memory().get_or<float>(id, 0.0f), max_offset_);
    ui.memory().set<float>(id, offset_);
    ui.painter().push_clip(rect);
    ui.push_interaction_clip(rect);
}

ScrollArea::~ScrollArea() {
    if (!ended_) end();
}

Rect ScrollArea::bar_rect() const {
    const float w = bar_width_ > 0.0f ? bar_width_ : 0.0f;
    return {{rect_.max.x - w, rect_.min.y}, rect_.max};
}

Rect ScrollArea::thumb_rect() const {
    const Rect bar = bar_rect();
    const float h = rect_.height();
    // Also keeps the division by max_offset_ below from dividing by zero.
    if (!scrolls()) return bar;
    // The thumb is at least twice the bar's width, but no taller than the viewport. With height
    // 200, content 800 and bar 10, it is 200 * 200 / 800 = 50 tall; at offset 300 of 600 its top
    // lies 150 * 0.5 = 75 below the viewport's.
    const float least = 2.0f * bar.width() < h ? 2.0f * bar.width() : h;
    const float proportional = h * h / content_height_;
    const float thumb = proportional > least ? proportional : least;
    const float top = rect_.min.y + (h - thumb) * (offset_ / max_offset_);
    return {{bar.min.x, top}, {bar.max.x, top + thumb}};
}

void ScrollArea::end() {
    // Keeps the destructor from popping the clips a second time.
    ended_ = true;
    ui_.pop_interaction_clip();
    Painter& painter = ui_.painter();
    painter.pop_clip();
    if (!scrolls()) return;

    float next = offset_;
    const Rect bar = bar_rect(), thumb = thumb_rect();
    const WidgetId thumb_id = id_.with("thumb");
    const Response grip = ui_.interact(thumb_id, thumb, Sense::Click | Sense::Drag);
    const Response track = ui_.interact(id_.with("track"), bar, std::uint32_t(Sense::Click));
    if (grip.pressed && grip.pointer) ui_.memory().set(thumb_id, ThumbGrab{offset_, grip.pointer->y});
    if (grip.held && grip.pointer) {
        if (const auto grab = ui_.memory().get<ThumbGrab>(thumb_id)) {
            const float travel = rect_.height() - thumb.height();
            // Measured from the press, not from the last frame, so clamping adds no drift. With
            // 150 of travel and a maximum of 600, 10 points of pointer movement scroll 40.
            if (travel > 0.0f) next = grab->offset + (grip.pointer->y - grab->pointer_y) * (max_offset_ / travel);
        }
    } else {
        ui_.memory().remove<ThumbGrab>(thumb_id);
    }
    if (track.clicked && track.pointer) {
        // A click level with the thumb meets neither test and pages nowhere.
        if (track.pointer->y < thumb.min.y) next -= rect_.height();
        if (track.pointer->y >= thumb.max.y) next += rect_.height();
    }

    // The scroll the content left over, while the pointer is over the area.
    const std::optional<Vec2> pointer = ui_.pointer();
    // The area's own clip is popped by now, so this tests the enclosing one.
    if (pointer && rect_.contains(*pointer) && ui_.in_interaction_clip(*pointer)) {
        float amount = 0.0f;
        for (const ScrollEvent& e : ui_.scroll_events()) amount += e.delta.y * unit_points(e.unit, rect_.height());
        if (amount != 0.0f) {
            next -= amount;  // scrolling up moves the content down
            ui_.consume_vertical_scroll();
        }
    }
    // Drag and paging may overshoot either end; the clamp brings them back.
    ui_.memory().set<float>(id_, clamp_offset(next, max_offset_));

    // A quarter is cut from each side, so a bar 12 wide shows a strip 6 wide, and the inset of 3
    // is half of that strip.
    const float inset = 0.25f * bar.width();
    const std::uint8_t radius = corner_radius(inset);
    const auto narrow = [&](const Rect& r) { return Rect{{r.min.x + inset, r.min.y}, {r.max.x - inset, r.max.y}}; };
    painter.fill_rect(narrow(bar), radius, look_.track);
    painter.fill_rect(narrow(thumb), radius, grip.hovered || grip.held ? look_.thumb_active : look_.thumb);
}

}  // namespace talvo::gui

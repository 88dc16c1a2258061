/*
 * Drives a headless Ui frame by frame to test interaction clips and the scroll area built on them.
 * The harness advances the clock, hands the events to the frame, runs the test's body against a
 * recording painter, and returns the shapes drawn and the scroll events left over. A scroll area
 * keeps its offset in the Ui's memory under its id and applies a change from the next frame on, so
 * many tests show the area once with input and once more to see the result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "talvo/gui/toolkit/recording_painter.hpp"
#include "talvo/gui/toolkit/scroll_area.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace talvo::gui {
namespace {

ButtonPressed press(Vec2 p) { return {PointerButton::Primary, p}; }
ButtonReleased release(Vec2 p) { return {PointerButton::Primary, p}; }
// A negative dy scrolls down, towards the end of the content.
ScrollEvent wheel(float dy, ScrollUnit unit = ScrollUnit::Lines) { return {{0.0f, dy}, unit}; }

// A headless Ui whose painting is recorded.
class Harness {
public:
    struct Frame {
        std::vector<Shape> shapes;
        std::vector<ScrollEvent> scrolls_left;
    };
    Frame frame(std::vector<InputEvent> events, const std::function<void(Ui&)>& body) {
        // Time must move forward between frames; a sixtieth of a second stands for a usual frame
        // rate.
        time_ += 1.0 / 60.0;
        ui_.begin_frame({{400, 300}, 1.0f, time_, std::move(events)});
        RecordingPainter painter({{0, 0}, {400, 300}});
        {
            // The redirect lives only in this block, so the frame's own painter is back before
            // end_frame runs.
            PainterRedirect redirect(ui_, painter);
            body(ui_);
        }
        // Copied after the body and before end_frame, so the events show what the body left
        // unconsumed in this same frame.
        Frame f{painter.shapes(), ui_.scroll_events()};
        ui_.end_frame(Rgba::opaque(0, 0, 0));
        return f;
    }
    Ui& ui() { return ui_; }

private:
    GuiContext context_;
    // Built on context_, which therefore has to be declared first: members are constructed in
    // order of declaration and destroyed in reverse.
    Ui ui_{context_};
    double time_ = 5.0;
};

const WidgetId k_button = WidgetId::from("button");
const Rect k_button_rect{{10, 10}, {50, 30}};

TEST(InteractionClipTest, PointerOutsideTheClipNeitherHoversNorPressesNorClicks) {
    struct Case {
        const char* name;
        std::vector<Rect> clips;  // pushed in order around the widget
        Vec2 pointer;
        bool reached;
    };
    // All pointers lie within the button, so only the clips decide. The nested pair covers x 0..30
    // and 25..100, which leaves 25..30: 20 misses the inner clip, 40 misses the outer one, and 27
    // is in both.
    const Case cases[] = {
        {"no clip", {}, {40, 20}, true},
        {"inside the clip", {{{0, 0}, {30, 100}}}, {20, 20}, true},
        {"outside the clip, inside the widget", {{{0, 0}, {30, 100}}}, {40, 20}, false},
        {"nested clips intersect: outside the inner", {{{0, 0}, {30, 100}}, {{25, 0}, {100, 100}}}, {20, 20}, false},
        {"nested clips intersect: outside the outer", {{{0, 0}, {30, 100}}, {{25, 0}, {100, 100}}}, {40, 20}, false},
        {"nested clips intersect: inside both", {{{0, 0}, {30, 100}}, {{25, 0}, {100, 100}}}, {27, 20}, true},
    };
    for (const Case& c : cases) {
        // A fresh harness for each case, so that no hover, press or focus carries over from the
        // one before.
        Harness h;
        Response r;
        h.frame({PointerMoved{c.pointer}, press(c.pointer), release(c.pointer)}, [&](Ui& ui) {
            for (const Rect& clip : c.clips) ui.push_interaction_clip(clip);
            r = ui.interact(k_button, k_button_rect, Sense::Click | Sense::Focus);
            // Pops must match the pushes one for one; a surplus pop is fatal, as the death test
            // below shows.
            for (std::size_t i = 0; i < c.clips.size(); ++i) ui.pop_interaction_clip();
        });
        EXPECT_EQ(r.hovered, c.reached) << c.name;
        EXPECT_EQ(r.pressed, c.reached) << c.name;
        EXPECT_EQ(r.clicked, c.reached) << c.name;
    }
}

TEST(InteractionClipTest, PopRestoresTheOuterClipAndFramesStartWithout) {
    Harness h;
    Response inner, after;
    // The pointer at x 40 is outside the inner clip, which ends at 30, but inside the outer one,
    // so the two widgets on the same rectangle answer differently.
    h.frame({PointerMoved{{40, 20}}}, [&](Ui& ui) {
        ui.push_interaction_clip({{0, 0}, {100, 100}});
        ui.push_interaction_clip({{0, 0}, {30, 100}});
        inner = ui.interact(k_button, k_button_rect, std::uint32_t(Sense::Click));
        ui.pop_interaction_clip();
        EXPECT_EQ(ui.interaction_clip(), (Rect{{0, 0}, {100, 100}}));
        after = ui.interact(WidgetId::from("other"), k_button_rect, std::uint32_t(Sense::Click));
        // Left pushed at the end of the frame on purpose.
    });
    EXPECT_FALSE(inner.hovered);
    EXPECT_TRUE(after.hovered);
    Response next;
    // No event is sent: the pointer stays at (40, 20) from the frame before. Had the clip left
    // pushed there survived, it would still contain the pointer, but nothing may depend on it.
    h.frame({}, [&](Ui& ui) { next = ui.interact(k_button, k_button_rect, std::uint32_t(Sense::Click)); });
    EXPECT_TRUE(next.hovered) << "a new frame starts without a clip";
}

TEST(InteractionClipTest, ReleaseOutsideTheClipIsNoClick) {
    Harness h;
    const Rect clip{{0, 0}, {30, 100}};
    // Called with a response, this returns the frame's body, which writes into that response by
    // reference; both frames below therefore update the same r.
    const auto body = [&](Response& r) {
        return [&](Ui& ui) {
            ui.push_interaction_clip(clip);
            r = ui.interact(k_button, k_button_rect, std::uint32_t(Sense::Click));
            ui.pop_interaction_clip();
        };
    };
    Response r;
    h.frame({PointerMoved{{20, 20}}, press({20, 20})}, body(r));
    EXPECT_TRUE(r.pressed);
    // The release at x 40 is still within the button, which reaches to 50, but beyond the clip's
    // edge at 30.
    h.frame({PointerMoved{{40, 20}}, release({40, 20})}, body(r));
    EXPECT_FALSE(r.clicked);
}

TEST(InteractionClipDeathTest, PopWithoutPushIsFatal) {
    // The harness is created inside the statement because a death test runs it in a child process;
    // the parent only checks how that ended and what it printed.
    EXPECT_DEATH(
        {
            Harness h;
            h.frame({}, [](Ui& ui) { ui.pop_interaction_clip(); });
        },
        "interaction clip popped without a matching push");
}

// A 200 × 100 viewport at (0, 0) with a 12-point bar over content of the
// given height; reports this frame's origin.
const WidgetId k_area = WidgetId::from("area");
const Rect k_view{{0, 0}, {200, 100}};

struct AreaFrame {
    Harness::Frame frame;
    float origin_y = 0.0f;
};

// Shows the area for one frame. The origin is read before the content runs and end() comes after
// it, so the content can take the wheel before the area does. An offset changed by this frame's
// events shows in the origin of the next call.
AreaFrame show_area(Harness& h, std::vector<InputEvent> events, float content = 400.0f,
                    const std::function<void(Ui&, Vec2)>& inside = {}) {
    AreaFrame out;
    out.frame = h.frame(std::move(events), [&](Ui& ui) {
        ScrollArea area(ui, k_area, k_view, content, 12.0f);
        out.origin_y = area.content_origin().y;
        if (inside) inside(ui, area.content_origin());
        area.end();
    });
    return out;
}

TEST(ScrollAreaTest, WheelScrollShowsFromTheNextFrameClamped) {
    struct Case {
        const char* name;
        std::vector<ScrollEvent> wheel;
        float offset;  // content 400, viewport 100: at most 300
    };
    // A line is 40 points, a page is the viewport's height of 100, and points count as they are.
    // Twenty lines would be 800 and stop at 300, the content's 400 less the viewport's 100.
    const Case cases[] = {
        {"a line down", {wheel(-1)}, 40},
        {"two events add up", {wheel(-1), wheel(-0.5f)}, 60},
        {"a page down", {wheel(-1, ScrollUnit::Pages)}, 100},
        {"points", {wheel(-15, ScrollUnit::Points)}, 15},
        {"up at the top stays at the top", {wheel(1)}, 0},
        {"far down stops at the end", {wheel(-20)}, 300},
        {"sideways only", {ScrollEvent{{-3, 0}, ScrollUnit::Lines}}, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        std::vector<InputEvent> events{PointerMoved{{50, 50}}};
        for (const ScrollEvent& e : c.wheel) events.push_back(e);
        const AreaFrame first = show_area(h, events);
        EXPECT_EQ(first.origin_y, 0.0f) << c.name << ": this frame keeps its layout";
        // A consumed event may stay in the list, for its horizontal part; what matters is that its
        // vertical part is zero.
        for (const ScrollEvent& e : first.frame.scrolls_left) EXPECT_EQ(e.delta.y, 0.0f) << c.name << ": consumed";
        // The content moves up as the offset grows, so the origin is the offset negated.
        EXPECT_EQ(show_area(h, {}).origin_y, -c.offset) << c.name;
        // The stored value is clamped too, not just the origin derived from it.
        EXPECT_EQ(h.ui().memory().get<float>(k_area), c.offset) << c.name;
    }
}

TEST(ScrollAreaTest, ContentThatShrinksPullsTheOffsetBack) {
    Harness h;
    // Writing the memory directly sets up an offset without scrolling there; 300 is the furthest
    // that content of 400 allows.
    h.ui().memory().set<float>(k_area, 300.0f);
    EXPECT_EQ(show_area(h, {}, 400).origin_y, -300.0f);
    // Content of 150 leaves 50 to scroll in a viewport of 100, so the stored 300 is pulled back to
    // 50.
    EXPECT_EQ(show_area(h, {}, 150).origin_y, -50.0f);
    EXPECT_EQ(show_area(h, {}, 80).origin_y, 0.0f) << "content that fits does not scroll";
    // A NaN compares false with both limits and could slip through a plain clamp; it has to count
    // as the top.
    h.ui().memory().set<float>(k_area, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(show_area(h, {}, 400).origin_y, 0.0f);
}

TEST(ScrollAreaTest, ContentUnderThePointerTakesTheWheelFirst) {
    Harness h;
    const auto consumer = [](Ui& ui, Vec2 origin) {
        const Response r = ui.interact(WidgetId::from("knob"), Rect::from_size(origin + Vec2{20, 20}, {40, 40}),
                                       Sense::Click | Sense::Drag);
        // Runs before area.end(), which is what gives the knob first call on the wheel. The knob
        // covers 20..60 both ways while the area is at the top, so (30, 30) hits it and (120, 30)
        // does not.
        if (r.hovered && ui.vertical_scroll() != 0.0f) ui.consume_vertical_scroll();
    };
    show_area(h, {PointerMoved{{30, 30}}, wheel(-1)}, 400, consumer);
    EXPECT_EQ(show_area(h, {}).origin_y, 0.0f) << "over the knob";
    show_area(h, {PointerMoved{{120, 30}}, wheel(-1)}, 400, consumer);
    EXPECT_EQ(show_area(h, {}).origin_y, -40.0f) << "beside the knob";
}

TEST(ScrollAreaTest, PointerOutsideOrContentThatFitsLeavesTheScroll) {
    Harness h;
    // At y 150 the pointer is below the viewport, which ends at 100.
    AreaFrame f = show_area(h, {PointerMoved{{50, 150}}, wheel(-1)});
    ASSERT_EQ(f.frame.scrolls_left.size(), 1u);
    EXPECT_EQ(f.frame.scrolls_left[0].delta.y, -1.0f);
    EXPECT_EQ(show_area(h, {}).origin_y, 0.0f);

    // Content exactly as tall as the viewport leaves nothing to scroll, so the wheel event must
    // pass through whole.
    f = show_area(h, {PointerMoved{{50, 50}}, wheel(-1)}, 100.0f);
    EXPECT_EQ(f.frame.scrolls_left.at(0).delta.y, -1.0f) << "nothing to scroll: left for others";
    EXPECT_TRUE(f.frame.shapes == (std::vector<Shape>{PushClipShape{k_view}, PopClipShape{}})) << "and no bar";
}

TEST(ScrollAreaTest, ClipsTheContentAndDrawsTheBarAtTheRightEdge) {
    Harness h;
    // Half of the 300 that can be scrolled.
    h.ui().memory().set<float>(k_area, 150.0f);
    const AreaFrame f = show_area(h, {}, 400, [](Ui& ui, Vec2 origin) {
        // The content is 188 wide, the viewport's 200 less the bar's 12. It is drawn from the
        // origin at -150 to 250, and the clip around it cuts off what lies outside.
        ui.painter().fill_rect(Rect::from_size(origin, {188, 400}), 0, Rgba::opaque(1, 2, 3));
    });
    // The bar is 6 wide in the middle of its 12-point strip, x 191..197 of 188..200, and is drawn
    // after the content's clip is popped. At offset 150 of 300 the thumb starts at 75 × 150 / 300
    // = 37.5.
    const ScrollBarLook look;
    // Thumb: 100 × 100 / 400 = 25 tall, at half of the 75 points of travel.
    const std::vector<Shape> expected{
        PushClipShape{k_view},
        RectShape{{{0, -150}, {188, 250}}, 0, Rgba::opaque(1, 2, 3), {}},
        PopClipShape{},
        RectShape{{{191, 0}, {197, 100}}, 3, look.track, {}},
        RectShape{{{191, 37.5f}, {197, 62.5f}}, 3, look.thumb, {}},
    };
    EXPECT_TRUE(f.frame.shapes == expected);
}

TEST(ScrollAreaTest, DraggingTheThumbAndClickingTheTrackScroll) {
    Harness h;
    // Thumb (188, 0)-(200, 25); 75 points of travel cover 300 of offset.
    show_area(h, {PointerMoved{{194, 10}}, press({194, 10})});
    // Each point of the drag scrolls 300 / 75 = 4 points, so 15 points down make 60.
    show_area(h, {PointerMoved{{194, 25}}});
    // Still shows the 60 from the previous move; this move, 30 points from the press, gives 120
    // one frame later.
    EXPECT_EQ(show_area(h, {PointerMoved{{194, 40}}}).origin_y, -60.0f);
    EXPECT_EQ(show_area(h, {release({194, 40})}).origin_y, -120.0f);
    EXPECT_EQ(show_area(h, {}).origin_y, -120.0f);
    // The thumb is now at 30..55: a click below it pages down.
    show_area(h, {PointerMoved{{194, 90}}, press({194, 90}), release({194, 90})});
    // A page is the viewport's height: 120 + 100 = 220. The thumb is then at 55..80, so the click
    // at y 5 lies above it and pages back up.
    EXPECT_EQ(show_area(h, {}).origin_y, -220.0f);
    show_area(h, {PointerMoved{{194, 5}}, press({194, 5}), release({194, 5})});
    EXPECT_EQ(show_area(h, {}).origin_y, -120.0f);
}

TEST(ScrollAreaTest, ContentScrolledOutOfViewCannotBeClicked) {
    Harness h;
    Response r;
    const auto button = [&](Ui& ui, Vec2 origin) {
        // Placed relative to the origin, so the button's clickable area moves with the scrolling.
        r = ui.interact(k_button, Rect::from_size(origin + Vec2{10, 120}, {60, 30}), std::uint32_t(Sense::Click));
    };
    // The button lies at y 120..150 of the content, below the viewport.
    show_area(h, {PointerMoved{{20, 130}}, press({20, 130}), release({20, 130})}, 400, button);
    // The pointer at y 130 is inside the button's rectangle; only the area's clip at 100 keeps it
    // from being hit.
    EXPECT_FALSE(r.hovered);
    EXPECT_FALSE(r.clicked);
    // One line moves the content up by 40, which brings the button to y 80..110 and the next click
    // at 90 inside both button and viewport.
    show_area(h, {PointerMoved{{20, 50}}, wheel(-1)}, 400, button);
    show_area(h, {PointerMoved{{20, 90}}, press({20, 90}), release({20, 90})}, 400, button);
    EXPECT_TRUE(r.clicked) << "scrolled into view";
}

}  // namespace
}  // namespace talvo::gui

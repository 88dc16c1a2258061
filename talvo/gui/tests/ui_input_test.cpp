/*
 * Feeds scripted input to a headless Ui, one list of events per frame, and checks what its widgets
 * report: clicks, drags, focus, keys, scrolling, animations, stored values, tooltips and
 * accessibility. Most tests use a harness with two buttons and a slider, which opens the frame,
 * creates the widgets in a fixed order, runs the test's own code and copies the leftover input
 * before closing the frame. Pointer, focus and modifier state live in the Ui and carry over
 * between frames, so the order of frames within a test matters. Others drive begin_frame and
 * end_frame themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "talvo/gui/toolkit/recording_painter.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace talvo::gui {
namespace {

const WidgetId k_a = WidgetId::from("a");
const WidgetId k_b = WidgetId::from("b");
const WidgetId k_slider = WidgetId::from("slider");
const Rect k_a_rect{{10, 10}, {50, 30}};
const Rect k_b_rect{{60, 10}, {100, 30}};
const Rect k_slider_rect{{10, 50}, {110, 70}};

// The modifiers are in the order shift, control and two more, of which the last is set in the test
// of control and command.
KeyStroke key(Key k, bool shift = false, bool ctrl = false) { return {k, {shift, ctrl, false, false}}; }

// A headless editor of two buttons and a slider; each frame records what the
// widgets reported.
class UiHarness {
public:
    struct Frame {
        Response a, b, slider;
        std::vector<KeyStroke> keys_left;
        std::vector<ScrollEvent> scrolls;
    };

    // The step dt lets a test place frames apart in time, as multiple clicks need. The extra
    // callback runs after the three widgets, so it can use their responses, and before the
    // leftovers are copied, so what it consumes is missing from them.
    Frame frame(std::vector<InputEvent> events, double dt = 1.0 / 60.0,
                const std::function<void(Ui&, Frame&)>& extra = {}) {
        time_ += dt;
        ui_.begin_frame({{200, 100}, 1.0f, time_, std::move(events)});
        Frame f;
        f.a = ui_.interact(k_a, k_a_rect, Sense::Click | Sense::Focus);
        f.b = ui_.interact(k_b, k_b_rect, Sense::Click | Sense::Focus);
        f.slider = ui_.interact(k_slider, k_slider_rect, Sense::Click | Sense::Drag | Sense::Focus);
        // Locks the horizontal arrows and leaves the vertical ones free. A lock holds only if it
        // is renewed every frame, so this is repeated here.
        ui_.set_focus_lock(k_slider, {true, false});
        if (extra) extra(ui_, f);
        // Read before end_frame, while the frame's events are still the current ones.
        f.keys_left = ui_.key_presses();
        f.scrolls = ui_.scroll_events();
        ui_.end_frame(Rgba::opaque(0, 0, 0));
        return f;
    }
    Ui& ui() { return ui_; }

private:
    GuiContext context_;
    // Needs context_ to exist already, so the order of these two members matters.
    Ui ui_{context_};
    double time_ = 10.0;
};

ButtonPressed press(Vec2 p) { return {PointerButton::Primary, p}; }
ButtonReleased release(Vec2 p) { return {PointerButton::Primary, p}; }

TEST(UiInputTest, ClicksNeedPressAndReleaseOnTheSameWidget) {
    struct Case {
        const char* name;
        std::vector<std::vector<InputEvent>> frames;
        bool clicked_in_last;
    };
    // The button under test covers x 10..50 and its neighbour 60..100, so x 20 is on the first and
    // x 80 on the second. A click needs both halves on the same widget, with the primary button.
    const Case cases[] = {
        {"press and release in one frame", {{press({20, 20}), release({20, 20})}}, true},
        {"press, then release a frame later", {{press({20, 20})}, {release({21, 21})}}, true},
        // A move after the release, in the same frame, is no drag.
        {"press and release, then a move away, in one frame",
         {{press({20, 20}), release({20, 20}), PointerMoved{{150, 80}}}},
         true},
        {"release, then a move away, a frame later",
         {{press({20, 20})}, {release({21, 21}), PointerMoved{{150, 80}}}},
         true},
        {"release outside the widget", {{press({20, 20})}, {release({80, 20})}}, false},
        {"press outside, release inside", {{press({80, 20})}, {release({20, 20})}}, false},
        {"secondary button",
         {{ButtonPressed{PointerButton::Secondary, {20, 20}}, ButtonReleased{PointerButton::Secondary, {20, 20}}}},
         false},
    };
    for (const Case& c : cases) {
        UiHarness h;
        UiHarness::Frame f;
        // Only the last frame's response is kept, so a click reported too early also fails a case
        // of two frames.
        for (const auto& events : c.frames) f = h.frame(events);
        EXPECT_EQ(f.a.clicked, c.clicked_in_last) << c.name;
    }
}

TEST(UiInputTest, PressFocusesAndHoldsUntilRelease) {
    UiHarness h;
    // No move comes first: the press brings its own position, which has to be enough to find the
    // widget.
    auto f = h.frame({press({20, 20})});
    EXPECT_TRUE(f.a.pressed);
    EXPECT_TRUE(f.a.held);
    EXPECT_TRUE(f.a.has_focus);
    EXPECT_TRUE(f.a.gained_focus);
    f = h.frame({PointerMoved{{80, 20}}});
    EXPECT_TRUE(f.a.held) << "held wherever the pointer goes";
    EXPECT_FALSE(f.b.hovered) << "no hover on others while a widget owns the pointer";
    f = h.frame({release({80, 20})});
    // The release happens over the other button, so it ends the hold without a click on either.
    EXPECT_FALSE(f.a.held);
    EXPECT_FALSE(f.a.clicked);
    // Hover reaches the other button only in the frame after the release, once the first no longer
    // owns the pointer. The focus stays where the press put it.
    f = h.frame({});
    EXPECT_TRUE(f.b.hovered);
    EXPECT_TRUE(f.a.has_focus);
    EXPECT_FALSE(f.a.gained_focus);
}

TEST(UiInputTest, RepeatedClicksCountWithinTheMultiClickTime) {
    UiHarness h;
    // Press and release in one frame, so each call of frame makes one whole click.
    std::vector<InputEvent> click{press({20, 20}), release({20, 20})};
    EXPECT_FALSE(h.frame(click).a.double_clicked);
    auto second = h.frame(click, 0.1);
    EXPECT_TRUE(second.a.double_clicked);
    auto third = h.frame(click, 0.1);
    EXPECT_TRUE(third.a.triple_clicked);
    // Half a second is past the limit, so counting starts again: the click counts, but as a first
    // one. The earlier gaps of 0.1 are within it.
    auto late = h.frame(click, 0.5);
    EXPECT_TRUE(late.a.clicked);
    EXPECT_FALSE(late.a.double_clicked);
}

TEST(UiInputTest, TwoClicksQueuedInOneFrameAreSpreadOverTwoFrames) {
    UiHarness h;
    // A response can report one click per frame, so handling all four events at once would lose
    // one. The second pair waits for the next frame, which needs no new events, and still counts
    // as a double click.
    auto f = h.frame({press({20, 20}), release({20, 20}), press({20, 20}), release({20, 20})});
    EXPECT_TRUE(f.a.clicked);
    f = h.frame({});
    EXPECT_TRUE(f.a.clicked);
    EXPECT_TRUE(f.a.double_clicked);
}

TEST(UiInputTest, DragStartsBeyondThresholdAndFollowsThePointer) {
    UiHarness h;
    auto f = h.frame({press({20, 60})});
    EXPECT_TRUE(f.slider.held);
    EXPECT_FALSE(f.slider.dragged);
    // One point each way is too little movement for a drag; a slightly shaky click must stay a
    // click.
    f = h.frame({PointerMoved{{21, 61}}});
    EXPECT_FALSE(f.slider.dragged) << "within the threshold";
    f = h.frame({PointerMoved{{60, 60}}});
    EXPECT_TRUE(f.slider.drag_started);
    EXPECT_TRUE(f.slider.dragged);
    ASSERT_TRUE(f.slider.pointer.has_value());
    EXPECT_EQ(*f.slider.pointer, (Vec2{60, 60}));
    // The window is 200 × 100, so x 300 is beyond it; a drag that has begun goes on regardless.
    f = h.frame({PointerMoved{{300, 90}}});
    EXPECT_FALSE(f.slider.drag_started);
    EXPECT_TRUE(f.slider.dragged) << "outside the widget and the window";
    // Leaving takes away the position but not the button, so the slider stays held while it has no
    // pointer to follow.
    f = h.frame({PointerLeft{}});
    EXPECT_TRUE(f.slider.held);
    EXPECT_FALSE(f.slider.pointer.has_value()) << "position unknown after leaving";
    // The end of a drag is no click, although the same widget took both press and release.
    f = h.frame({release({300, 90})});
    EXPECT_TRUE(f.slider.drag_stopped);
    EXPECT_FALSE(f.slider.clicked);
    EXPECT_FALSE(f.slider.held);
}

TEST(UiInputTest, ScrollEventsLastOneFrame) {
    UiHarness h;
    auto f = h.frame({ScrollEvent{{0, -1}, ScrollUnit::Lines}, ScrollEvent{{0, -30}, ScrollUnit::Points},
                      ScrollEvent{{NAN, 1}, ScrollUnit::Lines}});
    // One bad component drops the whole event, including its valid vertical part of 1.
    ASSERT_EQ(f.scrolls.size(), 2u) << "non-finite deltas are dropped";
    EXPECT_EQ(f.scrolls[0], (ScrollEvent{{0, -1}, ScrollUnit::Lines}));
    EXPECT_EQ(f.scrolls[1].unit, ScrollUnit::Points);
    EXPECT_TRUE(h.frame({}).scrolls.empty());
}

TEST(UiInputTest, TabOrderFollowsCreationOrderAndWraps) {
    UiHarness h;
    h.frame({});  // the focus order is known from the first frame on
    struct Step {
        KeyStroke k;
        std::optional<WidgetId> focused;
    };
    // From the slider Tab wraps round to the first button, and Shift+Tab wraps back. Escape clears
    // the focus, after which Shift+Tab starts from the end of the order.
    const Step steps[] = {
        {key(Key::Tab), k_a},
        {key(Key::Tab), k_b},
        {key(Key::Tab), k_slider},
        {key(Key::Tab), k_a},
        {key(Key::Tab, true), k_slider},
        {key(Key::Escape), std::nullopt},
        {key(Key::Tab, true), k_slider},
        {key(Key::Tab, false, true), k_slider},  // Ctrl+Tab is not navigation
    };
    for (const Step& s : steps) {
        auto f = h.frame({s.k});
        EXPECT_EQ(h.ui().focus().focused(), s.focused);
        // Escape and Ctrl+Tab are left out of this check; it covers just the steps where Tab moved
        // the focus.
        if (s.focused && !s.k.modifiers.ctrl) { EXPECT_TRUE(f.keys_left.empty()) << "navigation keys are used up"; }
    }
}

TEST(UiInputTest, EnterAndSpaceActivateTheFocusedWidget) {
    UiHarness h;
    h.frame({});
    // Two presses in one frame move the focus two steps, to the second button.
    h.frame({key(Key::Tab), key(Key::Tab)});
    auto f = h.frame({key(Key::Enter)});
    EXPECT_TRUE(f.b.clicked);
    EXPECT_TRUE(f.b.activated_by_keyboard);
    EXPECT_FALSE(f.a.clicked);
    EXPECT_TRUE(f.keys_left.empty());
    f = h.frame({key(Key::Space)});
    EXPECT_TRUE(f.b.clicked);
    // Without focus Enter is just a key press for whoever wants it.
    h.frame({key(Key::Escape)});
    // With nothing focused the key is not used up, so it remains in the list.
    f = h.frame({key(Key::Enter)});
    EXPECT_FALSE(f.b.clicked);
    EXPECT_EQ(f.keys_left.size(), 1u);
}

TEST(UiInputTest, ArrowsMoveFocusUnlessTheWidgetLocksThem) {
    UiHarness h;
    h.frame({});
    h.frame({key(Key::Tab)});
    // The first button locks nothing, so Right goes to its neighbour and Down then to the slider
    // below.
    auto f = h.frame({key(Key::Right)});
    EXPECT_EQ(h.ui().focus().focused(), k_b) << "unlocked arrows move the focus";
    h.frame({key(Key::Down)});
    ASSERT_EQ(h.ui().focus().focused(), k_slider);
    // The slider locks the horizontal arrows: they stay in the frame for it.
    int rights = 0, lefts = 0;
    f = h.frame({key(Key::Right), key(Key::Left), key(Key::Right)}, 1.0 / 60.0, [&](Ui& ui, UiHarness::Frame&) {
        // Consuming removes all matching presses and returns their number, here two; counting
        // leaves them in place, which is why one Left remains afterwards.
        rights = ui.consume_key(Key::Right);
        lefts = ui.count_key(Key::Left);
    });
    EXPECT_EQ(rights, 2);
    EXPECT_EQ(lefts, 1);
    ASSERT_EQ(f.keys_left.size(), 1u) << "consumed presses are gone for everybody after";
    EXPECT_EQ(f.keys_left[0].key, Key::Left);
    EXPECT_EQ(h.ui().focus().focused(), k_slider);
    h.frame({key(Key::Up)});
    EXPECT_EQ(h.ui().focus().focused(), k_b) << "the vertical arrows were not locked";
}

TEST(UiInputTest, EveryLockedWidgetKeepsItsOwnLock) {
    // Three widgets that each renew a lock of the horizontal arrows, like the
    // segments of a selector: the focused one keeps its arrows whichever
    // widget renewed its lock last.
    GuiContext context;
    Ui ui(context);
    const WidgetId ids[] = {WidgetId::from("s0"), WidgetId::from("s1"), WidgetId::from("s2")};
    double t = 1.0;
    std::vector<KeyStroke> left;
    const auto frame = [&](std::vector<InputEvent> events) {
        // The clock is advanced inside the call, so every frame gets a later time than the one
        // before.
        ui.begin_frame({{200, 100}, 1.0f, t += 0.016, std::move(events)});
        for (int i = 0; i < 3; ++i) {
            // The widgets sit in a row, 20 wide and 30 apart, so that Right from the first would
            // reach the second if its lock did not hold.
            ui.interact(ids[i], Rect{{float(i) * 30, 0}, {float(i) * 30 + 20, 20}}, Sense::Click | Sense::Focus);
            ui.set_focus_lock(ids[i], {true, false});
        }
        left = ui.key_presses();
        ui.end_frame({});
    };
    frame({});
    frame({key(Key::Tab)});
    ASSERT_EQ(ui.focus().focused(), ids[0]);
    frame({key(Key::Right)});
    EXPECT_EQ(ui.focus().focused(), ids[0]) << "Right stays with the first widget";
    // The press stays in the list, so the widget that holds the lock can act on it.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].key, Key::Right);
    frame({key(Key::Down)});
    EXPECT_EQ(ui.focus().focused(), ids[1]) << "the vertical arrows are not locked";
    // A lock not renewed in the last frame no longer holds.
    ui.begin_frame({{200, 100}, 1.0f, t += 0.016, {}});
    // These calls set no lock, so the ones from earlier frames run out at the end of this frame.
    for (int i = 0; i < 3; ++i)
        ui.interact(ids[i], Rect{{float(i) * 30, 0}, {float(i) * 30 + 20, 20}}, std::uint32_t(Sense::Focus));
    ui.end_frame({});
    ui.begin_frame({{200, 100}, 1.0f, t += 0.016, {key(Key::Right)}});
    // Checked before any widget is created in this frame: begin_frame has already moved the focus,
    // using what it knows from the frame before.
    EXPECT_EQ(ui.focus().focused(), ids[2]);
    ui.end_frame({});
}

TEST(UiInputTest, ConsumingHonoursControlAndCommand) {
    UiHarness h;
    // Starting at -1 tells a callback that never ran from one that counted zero.
    int plain_home = -1, any_home = -1;
    h.frame({key(Key::Home), key(Key::Home, false, true), KeyStroke{Key::Home, {false, false, false, true}}}, 0.016,
            [&](Ui& ui, UiHarness::Frame&) {
                // Without the second argument presses with control or command held are skipped,
                // leaving one of three. Passing true counts them all.
                plain_home = ui.count_key(Key::Home);
                any_home = ui.count_key(Key::Home, true);
            });
    EXPECT_EQ(plain_home, 1);
    EXPECT_EQ(any_home, 3);
}

TEST(UiInputTest, FocusOfAVanishedWidgetIsDropped) {
    UiHarness h;
    h.frame({press({20, 20}), release({20, 20})});
    ASSERT_EQ(h.ui().focus().focused(), k_a);
    // A frame where only the slider exists.
    h.ui().begin_frame({{200, 100}, 1.0f, 20.0, {}});
    h.ui().interact(k_slider, k_slider_rect, Sense::Click | Sense::Focus);
    h.ui().end_frame({});
    // The focus goes when the frame ends without its widget having been created.
    EXPECT_FALSE(h.ui().focus().focused().has_value());
}

TEST(UiInputTest, AnimationsMoveLinearlyAndJumpWithoutTime) {
    GuiContext context;
    Ui ui(context);
    const WidgetId id = WidgetId::from("anim");
    struct Step {
        double time;
        float target;
        float seconds;
        float expected;
    };
    // A new target starts the movement in the frame that first asks for it, so time 1.0 still
    // gives 0. At 1.1 half of the 0.2 seconds have passed, giving 0.5. The way back starts at 1.3,
    // and 0.05 later a quarter is done: 0.75.
    const Step steps[] = {
        {0.0, 0.0f, 0.2f, 0.0f},  // first sight: at the target
        {1.0, 1.0f, 0.2f, 0.0f},  // new target: starts where it was
        {1.1, 1.0f, 0.2f, 0.5f},   {1.2, 1.0f, 0.2f, 1.0f},  {1.3, 0.0f, 0.2f, 1.0f},  // back down
        {1.35, 0.0f, 0.2f, 0.75f}, {1.36, 5.0f, 0.0f, 5.0f},                           // zero time jumps
    };
    for (const Step& s : steps) {
        ui.begin_frame({{10, 10}, 1.0f, s.time, {}});
        EXPECT_NEAR(ui.animate_value(id, s.target, s.seconds), s.expected, 1e-4) << s.time;
        // Already at its target when first seen, so it must not fade in.
        EXPECT_EQ(ui.animate_bool(WidgetId::from("flag"), true, 0.3f), 1.0f);
        ui.end_frame({});
    }
    // A moving animation asks for the next frame.
    ui.begin_frame({{10, 10}, 1.0f, 2.0, {}});
    // The value is at 5 and now has a second to reach -1, so it is still moving when the frame
    // ends. A wait of 0 asks for the next frame at once.
    ui.animate_value(id, -1.0f, 1.0f);
    ui.end_frame({});
    EXPECT_EQ(ui.repaint_after(), 0.0f);
}

TEST(UiInputTest, MemoryIsTypedPerIdWithRemoval) {
    IdMemory m;
    const WidgetId reg = WidgetId::from("register");
    // Derives a second id from the first, so one widget can keep several values apart.
    const WidgetId scroll = reg.with("scroll");
    EXPECT_NE(scroll, reg);
    EXPECT_EQ(m.get_or<float>(scroll, 0.0f), 0.0f);
    m.set<float>(scroll, -0.6f);
    // Values are kept by id and type together: this int does not replace the float stored under
    // the same id.
    m.set<int>(scroll, 7);
    EXPECT_EQ(m.get<float>(scroll), -0.6f);
    EXPECT_EQ(m.get<int>(scroll), 7);
    EXPECT_FALSE(m.get<double>(scroll).has_value()) << "a different type is a different value";
    m.remove<float>(scroll);
    EXPECT_FALSE(m.get<float>(scroll).has_value());
    EXPECT_EQ(m.get<int>(scroll), 7);
    // Removes the values of every type under the id; the size of 0 shows that no empty entry stays
    // behind.
    m.remove_all(scroll);
    EXPECT_EQ(m.size(), 0u);
}

TEST(UiInputTest, TooltipsAndAccessibilityRecordsDescribeThisFrame) {
    UiHarness h;
    AccessInfo info{AccessRole::CheckBox,
                    true,
                    "Kelvane power on",
                    std::nullopt,
                    true,
                    std::nullopt,
                    AccessAction::Click | AccessAction::Focus};
    // Attaches the tooltip and the description to the first button's response, after the harness
    // has created the widgets.
    auto describe = [&](Ui& ui, UiHarness::Frame& f) {
        ui.tooltip(f.a, "Power: ON");
        ui.describe(f.a, [&] { return info; });
    };
    h.frame({PointerMoved{{20, 20}}}, 0.016, describe);
    // The records belong to the frame just run and can still be read after it has ended.
    ASSERT_TRUE(h.ui().shown_tooltip().has_value());
    EXPECT_EQ(*h.ui().shown_tooltip(), "Power: ON");
    ASSERT_EQ(h.ui().access_records().size(), 1u);
    EXPECT_EQ(h.ui().access_records()[0].info, info);
    EXPECT_FALSE(h.ui().access_records()[0].event.has_value());

    // A click: the record carries the event; no tooltip while the button is down.
    h.frame({press({20, 20})}, 0.016, describe);
    EXPECT_FALSE(h.ui().shown_tooltip().has_value());
    // The press moves the focus to the button, so that is what this frame reports; the click
    // follows with the release.
    EXPECT_EQ(h.ui().access_records()[0].event, AccessEvent::FocusGained);
    h.frame({release({20, 20})}, 0.016, describe);
    EXPECT_EQ(h.ui().access_records()[0].event, AccessEvent::Clicked);

    // Requests from assistive technology: a click acts like one, other actions
    // are handed to the widget.
    h.ui().access_requests().push({k_b, AccessAction::Click, 0.0});
    h.ui().access_requests().push({k_slider, AccessAction::SetValue, 0.25});
    std::vector<AccessRequest> slider_requests;
    // The pointer goes to an empty spot, so the click on the second button can come only from the
    // request.
    auto f = h.frame({PointerMoved{{150, 90}}}, 0.016,
                     [&](Ui& ui, UiHarness::Frame&) { slider_requests = ui.access_requests_for(k_slider); });
    EXPECT_TRUE(f.b.clicked);
    ASSERT_EQ(slider_requests.size(), 1u);
    EXPECT_EQ(slider_requests[0].value, 0.25);
    EXPECT_FALSE(h.frame({}).b.clicked) << "a request acts once";
}

// A toggle as a kit widget would write it: interact, then paint, with the
// focus outline when it has keyboard focus.
bool toggle(Ui& ui, Painter& painter, WidgetId id, const Rect& rect, bool on) {
    const Response r = ui.interact(id, rect, Sense::Click | Sense::Focus);
    // Flipped before painting, so the frame that takes the click already shows the new state.
    if (r.clicked) on = !on;
    painter.fill_rect(rect, 2, on ? Rgba::opaque(164, 221, 242) : Rgba::opaque(24, 30, 33));
    if (r.has_focus)
        painter.stroke_rect(rect.grown(2), 2, {1.5f, Rgba::opaque(233, 238, 240), StrokePlacement::Outside});
    return on;
}

TEST(UiInputTest, RecordingPainterShowsWhatAWidgetDrew) {
    GuiContext context;
    Ui ui(context);
    const Rect rect{{10, 10}, {30, 30}};
    bool on = false;
    // The first frame makes the widget known, the second gives it the focus, and the third
    // activates it. Tab in the first frame would find nothing to focus.
    const std::vector<InputEvent> frames[] = {{}, {key(Key::Tab)}, {key(Key::Space)}};
    RecordingPainter painter;
    double t = 0.0;
    for (const auto& events : frames) {
        // Clearing each time leaves only the third frame's shapes for the comparison at the end.
        painter.clear();
        ui.begin_frame({{100, 100}, 1.0f, t += 0.016, events});
        on = toggle(ui, painter, WidgetId::from("toggle"), rect, on);
        ui.end_frame({});
    }
    EXPECT_TRUE(on);
    const std::vector<Shape> expected{
        RectShape{rect, 2, Rgba::opaque(164, 221, 242), {}},
        RectShape{rect.grown(2), 2, {}, {1.5f, Rgba::opaque(233, 238, 240), StrokePlacement::Outside}},
    };
    // The order counts as well: the fill comes first and the outline 2 points outside it second.
    EXPECT_EQ(painter.shapes(), expected);
}

TEST(UiInputTest, PainterRedirectHoldsForItsLifetimeAndNests) {
    GuiContext context;
    context.set_family(FontFamily::Monospace, FontId{5});
    Ui ui(context);
    ui.begin_frame({{100, 100}, 1.0f, 1.0, {}});
    // Kept to show that the same painter is back once both redirects have gone.
    Painter* real = &ui.painter();
    RecordingPainter outer, inner;
    {
        PainterRedirect a(ui, outer);
        EXPECT_EQ(&ui.painter(), &outer);
        {
            PainterRedirect b(ui, inner);
            // Drawn while both redirects are active, so it must land in the inner recording and
            // leave the outer one empty.
            ui.painter().fill_circle({1, 1}, 1.0f, Rgba::opaque(1, 1, 1));
        }
        EXPECT_EQ(&ui.painter(), &outer);
    }
    EXPECT_EQ(&ui.painter(), real);
    EXPECT_EQ(inner.shapes().size(), 1u);
    EXPECT_TRUE(outer.shapes().empty());
    EXPECT_EQ(ui.painter().family(FontFamily::Monospace), FontId{5}) << "the frame's painter knows the families";
    ui.end_frame({});
}

TEST(UiInputTest, ModifiersPointerDeltaAndVerticalScroll) {
    UiHarness h;
    Modifiers held;
    Vec2 delta;
    float scroll = 0.0f, after = 0.0f;
    std::vector<ScrollEvent> left;
    // The order matters: the scroll is read, consumed and read again, and the events are copied
    // last to show what consuming left of them.
    const auto probe = [&](Ui& ui, UiHarness::Frame&) {
        held = ui.modifiers();
        delta = ui.pointer_delta();
        scroll = ui.vertical_scroll();
        ui.consume_vertical_scroll();
        after = ui.vertical_scroll();
        left = ui.scroll_events();
    };
    h.frame({PointerMoved{{10, 10}}}, 0.016, probe);
    EXPECT_EQ(delta, (Vec2{0, 0})) << "no earlier position";
    h.frame({ModifiersChanged{{true, false, false, false}}, PointerMoved{{13, 6}}}, 0.016, probe);
    EXPECT_TRUE(held.shift);
    // From (10, 10) to (13, 6). The delta lasts for one frame and is zero in the next, which has
    // no move.
    EXPECT_EQ(delta, (Vec2{3, -4}));
    h.frame({ScrollEvent{{0.5f, 1.0f}, ScrollUnit::Lines}, ScrollEvent{{0, 2.0f}, ScrollUnit::Lines}}, 0.016, probe);
    EXPECT_TRUE(held.shift) << "modifiers last until they change";
    EXPECT_EQ(delta, (Vec2{0, 0}));
    // The vertical parts of both events add up: 1 + 2.
    EXPECT_EQ(scroll, 3.0f);
    EXPECT_EQ(after, 0.0f);
    // Consuming sets the vertical part to zero but keeps the events, so sideways scrolling is
    // still there for others.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].delta, (Vec2{0.5f, 0})) << "the horizontal part stays";
    h.frame({PointerLeft{}}, 0.016, probe);
    EXPECT_EQ(delta, (Vec2{0, 0})) << "no position now";
    h.frame({WindowFocusLost{}}, 0.016, probe);
    EXPECT_FALSE(held.shift) << "losing the focus forgets the modifiers";
}

TEST(UiInputTest, DragStopsWhenTheButtonIsFoundUp) {
    UiHarness h;
    h.frame({press({60, 60})});
    // Ten points are beyond the drag threshold.
    auto f = h.frame({PointerMoved{{70, 60}}});
    ASSERT_TRUE(f.slider.drag_started);
    // No release event arrives here; losing the window's focus has to count as the button being
    // up, or the slider would stay dragged.
    f = h.frame({WindowFocusLost{}});
    EXPECT_TRUE(f.slider.drag_stopped) << "the focus loss ended the drag";
    EXPECT_FALSE(f.slider.dragged);
    EXPECT_FALSE(f.slider.clicked);
    f = h.frame({});
    EXPECT_FALSE(f.slider.drag_stopped) << "reported once";
}

TEST(UiInputTest, EditorsKeepSeparateContextsOnOneThread) {
    UiHarness first, second;
    // The frames of the two harnesses alternate on purpose: a press, a pointer position or a
    // current context shared between them would show up in the other's responses.
    first.frame({press({20, 20})});
    second.frame({PointerMoved{{70, 20}}});
    auto f1 = first.frame({release({20, 20})});
    auto f2 = second.frame({});
    // The first editor's click needs its press remembered across the second editor's frame.
    EXPECT_TRUE(f1.a.clicked);
    EXPECT_FALSE(f2.a.clicked);
    EXPECT_TRUE(f2.b.hovered);
    EXPECT_FALSE(f1.b.hovered);
}

}  // namespace
}  // namespace talvo::gui

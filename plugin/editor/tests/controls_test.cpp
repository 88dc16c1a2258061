/*
 * Drives the editor's register, power column and view toggles with made-up input and checks what
 * comes out: calls to the host, parameter values, access records, tooltips and recorded shapes. A
 * typical test builds a Bench, brings it to a known step and power with prepared, feeds it lists
 * of events frame by frame, and reads the bench's log, ui and painter. Register step k stands for
 * a plain drop of −k and a sent value of 1 − k/12, so step 0 sends 1.0 and step 12 sends 0.0.
 * Fixed coordinates belong to the 960 × 600 layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plugin/editor/controls.hpp"
#include "plugin/editor/frame.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/tests/frame_bench.hpp"
#include "plugin/editor/text_effects.hpp"
#include "talvo/gui/toolkit/recording_painter.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;
using testing::Bench;
using Call = testing::FakeHost::Call;
using Calls = std::vector<Call>;

constexpr tg::Rgba k_white = tg::Rgba::opaque(255, 255, 255);
constexpr tg::Rgba k_black = tg::Rgba::opaque(0, 0, 0);

// Design points at s = 1 (960 × 600).
tg::Vec2 step_centre(int k) { return {87.0f + 46.0f * float(k), 332.0f}; }
constexpr tg::Vec2 k_lamp{832, 112};
constexpr tg::Vec2 k_power_caption{832, 144};
constexpr tg::Vec2 k_foot{832, 262};

// The three builders make the log entries a test expects: 'b' opens a gesture, 'v' carries a value
// and 'e' closes it. Opening and closing entries hold 0.0, which takes part in the comparison.
Call begin(std::uint32_t id) { return {'b', id, 0.0}; }
Call value(std::uint32_t id, double v) { return {'v', id, v}; }
Call end(std::uint32_t id) { return {'e', id, 0.0}; }
// A complete gesture with one value, as a key, a wheel step or a click on the power column should
// leave it in the log.
Calls automate(std::uint32_t id, double v) { return {begin(id), value(id, v), end(id)}; }

tg::InputEvent press(tg::Vec2 at) { return tg::ButtonPressed{tg::PointerButton::Primary, at}; }
tg::InputEvent release(tg::Vec2 at) { return tg::ButtonReleased{tg::PointerButton::Primary, at}; }
tg::InputEvent move(tg::Vec2 at) { return tg::PointerMoved{at}; }
tg::InputEvent key(tg::Key k, tg::Modifiers m = {}) { return tg::KeyStroke{k, m}; }
tg::InputEvent wheel(float dy, tg::ScrollUnit unit) { return tg::ScrollEvent{{0, dy}, unit}; }

// A bench at drop −step with the power as given, settled, the log empty.
Bench& prepared(Bench& bench, int step, bool power = true) {
    // The plain drop runs from −12 to 0, hence the minus sign: step 5 is stored as −5.0.
    bench.params_->set_plain(k_drop_id, -double(step));
    bench.set_power(power);
    bench.settled();
    // Clearing comes last, so that calls logged while the bench was set up and settled are not
    // counted against the test.
    bench.meters_->calls.clear();
    return bench;
}

int drop_step(const Bench& bench) { return int(-bench.params_->drop()); }

// Gives null when no record has the id. The pointer leads into the ui's own records, so look the
// record up again after another frame instead of keeping it.
const tg::AccessRecord* record_of(Bench& bench, tg::WidgetId id) {
    for (const tg::AccessRecord& r : bench.ui().access_records())
        if (r.id == id) return &r;
    return nullptr;
}

// ---- the register's pointer ----

TEST(RegisterPointerTest, DragIsOneGestureEndingOnTheLastStep) {
    Bench bench;
    prepared(bench, 5);
    // The press lands on step 2 while step 5 is selected, so the drag has a value to send from its
    // first frame.
    bench.frame({move(step_centre(2)), press(step_centre(2))});
    bench.frame({move(step_centre(6))});
    bench.frame({move(step_centre(9))});
    bench.frame({release(step_centre(9))});
    const Calls& calls = bench.meters_->calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), begin(k_drop_id));
    // The last value comes just before the closing call: step 9 is 1 − 9/12 = 0.25.
    EXPECT_EQ(calls[calls.size() - 2], value(k_drop_id, 0.25)) << "step 9";
    EXPECT_EQ(calls.back(), end(k_drop_id));
    // Everything between the first and last call must be a value, which rules out a gesture closed
    // and reopened on the way. How many values are sent is left open.
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].kind, 'v');
    EXPECT_EQ(drop_step(bench), 9);
}

TEST(RegisterPointerTest, PressAndReleaseOnTheSelectedStepSendsNoValue) {
    Bench bench;
    prepared(bench, 5);
    // Step 5 is already selected, so the press still opens a gesture and the release closes it,
    // with nothing between them.
    bench.click(step_centre(5));
    EXPECT_EQ(bench.meters_->calls, (Calls{begin(k_drop_id), end(k_drop_id)}));
}

TEST(RegisterPointerTest, BeyondTheEndsClampAndVerticalMotionSendsNothing) {
    struct Case {
        tg::Vec2 to;
        Calls between;
    };
    const Case cases[] = {
        {{0, 332}, {value(k_drop_id, 1.0)}},    // far left: step 0
        {{959, 332}, {value(k_drop_id, 0.0)}},  // far right: step 12
        {{step_centre(5).x, 40}, {}},           // straight up, out of the register
        {{step_centre(5).x, 590}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.to.x << ", " << c.to.y);
        Bench bench;
        prepared(bench, 5);
        // Pressing on the selected step sends no value, so any value in the log comes from the
        // moves that follow.
        bench.frame({move(step_centre(5)), press(step_centre(5))});
        bench.frame({move(c.to)});
        // Repeating the same position must not send the value again; the expected list has room
        // for one at most.
        bench.frame({move(c.to)});
        bench.frame({release(c.to)});
        Calls expected{begin(k_drop_id)};
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        expected.push_back(end(k_drop_id));
        EXPECT_EQ(bench.meters_->calls, expected);
    }
}

TEST(RegisterPointerTest, AClickWithinOneFrameIsACompleteGesture) {
    Bench bench;
    prepared(bench, 5);
    // All three events arrive in one list, so the press is already over when the frame ends. The
    // gesture must still be whole, with the value for step 7, 1 − 7/12 = 5/12.
    bench.frame({move(step_centre(7)), press(step_centre(7)), release(step_centre(7))});
    EXPECT_EQ(bench.meters_->calls, automate(k_drop_id, 5.0 / 12.0));
    EXPECT_EQ(drop_step(bench), 7);
}

TEST(RegisterPointerTest, SecondaryButtonDoesNothing) {
    Bench bench;
    prepared(bench, 5);
    bench.frame({move(step_centre(2)), tg::ButtonPressed{tg::PointerButton::Secondary, step_centre(2)}});
    bench.frame({tg::ButtonReleased{tg::PointerButton::Secondary, step_centre(2)}});
    // The log must hold no opening call either, so the secondary button does not even start a
    // gesture.
    EXPECT_TRUE(bench.meters_->calls.empty());
}

TEST(RegisterPointerTest, DroppingTheEditorMidDragEndsTheGestureOnce) {
    Bench bench;
    prepared(bench, 5);
    bench.frame({move(step_centre(3)), press(step_centre(3))});
    // No release is ever delivered. Closing the editor has to supply the end call itself, and
    // exactly once, or the host would be left with an open gesture.
    bench.close();
    EXPECT_EQ(bench.meters_->calls, (Calls{begin(k_drop_id), value(k_drop_id, 9.0 / 12.0), end(k_drop_id)}));
}

// ---- the register's keys and wheel ----

// Tab once: the register is the first widget in the focus order.
void focus_register(Bench& bench) {
    bench.frame({key(tg::Key::Tab)});
    // An ASSERT in a helper returns from the helper alone, so after a failure here the calling
    // test still runs on.
    ASSERT_EQ(bench.ui().focus().focused(), k_register_id);
    // Moving the focus is setup, so anything it logged is dropped before the test sends its own
    // keys.
    bench.meters_->calls.clear();
}

// Right and Down deepen by one step, Left and Up make it shallower, and Home and End jump to steps
// 0 and 12. From step 5, Right gives step 6 and sends 6/12, while Left gives step 4 and sends
// 8/12. A key that would leave the step unchanged, such as Right at 12, sends no gesture at all.
TEST(RegisterKeysTest, KeysSendCompleteGestures) {
    struct Case {
        int from;
        std::vector<tg::InputEvent> keys;
        Calls calls;
    };
    // The fields are set by position: shift is the first, ctrl the second and logo the fourth.
    const tg::Modifiers ctrl{false, true, false, false};
    const tg::Modifiers logo{false, false, false, true};
    const tg::Modifiers shift{true, false, false, false};
    // Shift leaves Home working, while ctrl and logo make the register ignore it. In the last row
    // End is pressed before Home, yet Home wins and one gesture is sent, so the order within a
    // frame does not decide.
    const Case cases[] = {
        {5, {key(tg::Key::Home)}, automate(k_drop_id, 1.0)},
        {5, {key(tg::Key::End)}, automate(k_drop_id, 0.0)},
        {12, {key(tg::Key::Right)}, {}},
        {12, {key(tg::Key::Down)}, {}},
        {0, {key(tg::Key::Left)}, {}},
        {5, {key(tg::Key::Right)}, automate(k_drop_id, 6.0 / 12.0)},
        {5, {key(tg::Key::Down)}, automate(k_drop_id, 6.0 / 12.0)},
        {5, {key(tg::Key::Left)}, automate(k_drop_id, 8.0 / 12.0)},
        {5, {key(tg::Key::Up)}, automate(k_drop_id, 8.0 / 12.0)},
        {5, {key(tg::Key::Home, shift)}, automate(k_drop_id, 1.0)},
        {5, {key(tg::Key::Home, ctrl)}, {}},
        {5, {key(tg::Key::Home, logo)}, {}},
        {5, {key(tg::Key::Enter)}, {}},
        {5, {key(tg::Key::Space)}, {}},
        {5, {key(tg::Key::End), key(tg::Key::Home)}, automate(k_drop_id, 1.0)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Each case gets its own bench, so focus, step and log cannot carry over from the row
        // before.
        Bench bench;
        prepared(bench, cases[i].from);
        focus_register(bench);
        bench.frame(cases[i].keys);
        EXPECT_EQ(bench.meters_->calls, cases[i].calls);
        EXPECT_EQ(bench.ui().focus().focused(), k_register_id) << "arrows keep the focus";
    }
}

TEST(RegisterKeysTest, HomeAndEndInOneFrameLeaveEndUnconsumed) {
    Bench bench;
    prepared(bench, 5);
    focus_register(bench);
    bench.frame({key(tg::Key::Home), key(tg::Key::End)});
    EXPECT_EQ(bench.meters_->calls, automate(k_drop_id, 1.0));
    // Home was used and End was left, so End is still counted as available to other code in this
    // frame. The register must not swallow a key it did not act on.
    EXPECT_EQ(bench.ui().count_key(tg::Key::End), 1);
    EXPECT_EQ(bench.ui().count_key(tg::Key::Home), 0);
}

TEST(RegisterWheelTest, OneLineDownDeepensByOneStep) {
    Bench bench;
    prepared(bench, 5);
    // Negative is down. From step 5 one line leads to step 6, sent as 6/12, and the opposite line
    // below returns to step 5, sent as 7/12.
    bench.frame({move(step_centre(1)), wheel(-1, tg::ScrollUnit::Lines)});
    EXPECT_EQ(bench.meters_->calls, automate(k_drop_id, 6.0 / 12.0));
    bench.meters_->calls.clear();
    bench.frame({wheel(1, tg::ScrollUnit::Lines)});
    EXPECT_EQ(bench.meters_->calls, automate(k_drop_id, 7.0 / 12.0)) << "up makes it shallower";
    bench.meters_->calls.clear();
    // The point (400, 100) is above the register, so the same wheel movement must have no effect
    // there.
    bench.frame({move({400, 100}), wheel(-1, tg::ScrollUnit::Lines)});
    EXPECT_TRUE(bench.meters_->calls.empty()) << "only over the register";
}

// Scrolling in points gathers in the ui's memory until it makes a whole step. Thirty points count
// as 0.6 of a step, so 50 points make one. The second event brings the sum to −1.2, which sends a
// single step and drops the remaining −0.2.
TEST(RegisterWheelTest, PointsAccumulateAndTheExcessIsDropped) {
    Bench bench;
    prepared(bench, 5);
    bench.frame({move(step_centre(1)), wheel(-30, tg::ScrollUnit::Points)});
    EXPECT_TRUE(bench.meters_->calls.empty());
    EXPECT_FLOAT_EQ(*bench.ui().memory().get<float>(k_register_scroll_id), -0.6f);
    bench.frame({wheel(-30, tg::ScrollUnit::Points)});
    EXPECT_EQ(bench.meters_->calls, automate(k_drop_id, 6.0 / 12.0));
    // Zero is compared exactly because the stored rest is reset, not reduced by one step.
    EXPECT_EQ(*bench.ui().memory().get<float>(k_register_scroll_id), 0.0f);
}

TEST(RegisterWheelTest, WheelAndArrowsDuringADragChangeNothing) {
    Bench bench;
    prepared(bench, 5);
    // Leaves −0.6 of a step pending, to show further down that a drag neither uses nor clears it.
    bench.frame({move(step_centre(1)), wheel(-30, tg::ScrollUnit::Points)});
    bench.frame({move(step_centre(5)), press(step_centre(5))});  // the press focuses the register too
    // Drops the opening call of the press, which is why the final check expects the end call
    // alone.
    bench.meters_->calls.clear();
    // Five lines and an arrow key would each move the step if no drag were open. The key is still
    // consumed, so it cannot act elsewhere, such as on the focus.
    bench.frame({wheel(-5, tg::ScrollUnit::Lines), key(tg::Key::Right)});
    EXPECT_TRUE(bench.meters_->calls.empty());
    EXPECT_EQ(bench.ui().count_key(tg::Key::Right), 0) << "consumed";
    EXPECT_FLOAT_EQ(*bench.ui().memory().get<float>(k_register_scroll_id), -0.6f);
    bench.frame({release(step_centre(5))});
    EXPECT_EQ(bench.meters_->calls, (Calls{end(k_drop_id)}));
}

// ---- the power column ----

TEST(PowerColumnTest, ClickAnywhereInTheColumnOrEnterOrSpaceToggles) {
    // The last point is on none of the named parts. It shows that the whole column takes the
    // click, not just the lamp, the caption and the foot switch.
    for (const tg::Vec2 at : {k_lamp, k_power_caption, k_foot, tg::Vec2{900, 360}}) {
        SCOPED_TRACE(::testing::Message() << at.x << ", " << at.y);
        Bench bench;
        prepared(bench, 5, true);
        bench.click(at);
        // Power goes out as 1.0 for on and 0.0 for bypassed, so the click on a powered bench sends
        // 0.0.
        EXPECT_EQ(bench.meters_->calls, automate(k_power_id, 0.0));
        EXPECT_FALSE(bench.params_->power());
        EXPECT_EQ(drop_step(bench), 5) << "the step is kept";
    }
    for (const tg::Key k : {tg::Key::Enter, tg::Key::Space}) {
        Bench bench;
        prepared(bench, 5, false);
        // Tab twice: the register comes first in the focus order and the power column second.
        bench.frame({key(tg::Key::Tab)});
        bench.frame({key(tg::Key::Tab)});
        ASSERT_EQ(bench.ui().focus().focused(), k_power_column_id);
        bench.meters_->calls.clear();
        bench.frame({key(k)});
        EXPECT_EQ(bench.meters_->calls, automate(k_power_id, 1.0));
        EXPECT_TRUE(bench.params_->power());
    }
}

// Five Tabs for four controls: the last one has to wrap round to the register. Walking the focus
// must not send anything to the host.
TEST(FocusOrderTest, TabWalksRegisterPowerAndTheToggles) {
    Bench bench;
    prepared(bench, 5);
    const tg::WidgetId order[] = {k_register_id, k_power_column_id, tg::WidgetId::from("kelvane-toggle-contrast"),
                                  tg::WidgetId::from("kelvane-toggle-motion"), k_register_id};
    for (const tg::WidgetId id : order) {
        bench.frame({key(tg::Key::Tab)});
        EXPECT_EQ(bench.ui().focus().focused(), id);
    }
    EXPECT_TRUE(bench.meters_->calls.empty());
}

// ---- descriptions and tooltips ----

TEST(DescriptionTest, RegisterLabelsAndValues) {
    const tg::AccessInfo off0 = register_description(0, false);
    EXPECT_EQ(off0.role, tg::AccessRole::Slider);
    EXPECT_TRUE(off0.enabled);
    EXPECT_EQ(off0.label, "Kelvane bypassed: 0 st (unison)");
    ASSERT_TRUE(off0.value);
    EXPECT_EQ(*off0.value, 0.0);
    // Zero and negative zero compare equal, so the check above passes for both signs and the sign
    // bit has to be tested by itself.
    EXPECT_TRUE(std::signbit(*off0.value)) << "−0.0";
    EXPECT_FALSE(off0.selected);
    EXPECT_EQ(register_tooltip(0), "Kelvane 0 st. Click or drag a step, scroll, or use the arrow keys.");

    const tg::AccessInfo on3 = register_description(3, true);
    // The three escaped bytes are the UTF-8 form of the minus sign U+2212. The literal is split
    // before the 3 because a hexadecimal escape takes in every hexadecimal digit that follows it,
    // and would otherwise run on into the number.
    EXPECT_EQ(on3.label,
              "Kelvane on: \xE2\x88\x92"
              "3 st (down three semitones)");
    const tg::AccessInfo on12 = register_description(12, true);
    EXPECT_TRUE(on12.label.ends_with("(down one octave)"));
    EXPECT_EQ(*on12.value, -12.0);
    // The names are indexed by step, so entry 7 belongs to step 7.
    EXPECT_EQ(k_interval_names[7], "down seven semitones");

    EXPECT_EQ(power_description(true).label, "Kelvane power on");
    EXPECT_EQ(power_description(true).role, tg::AccessRole::CheckBox);
    EXPECT_EQ(power_tooltip(true), "Power: ON. Click, Enter or Space to bypass. The selected step is kept.");
    EXPECT_EQ(toggle_description(1, false).label, "Reduced motion");
    EXPECT_EQ(toggle_tooltip(0), "High contrast: flat black, white text and heavy borders");
    EXPECT_EQ(toggle_tooltip(1), "Reduced motion: no glow travel or fades");
}

TEST(DescriptionTest, ABypassingClickIsDescribedInItsFrame) {
    Bench bench;
    prepared(bench, 3, true);
    // Press and release go into separate frames, and the click counts in the frame of the release.
    // The records read below belong to that frame.
    bench.frame({move(k_foot), press(k_foot)});
    bench.frame({release(k_foot)});
    const tg::AccessRecord* power = record_of(bench, k_power_column_id);
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->info.label, "Kelvane power bypassed");
    EXPECT_EQ(power->info.selected, false);
    EXPECT_EQ(power->event, tg::AccessEvent::Clicked);
    EXPECT_EQ(bench.ui().shown_tooltip(), "Power: BYPASS. Click, Enter or Space to engage. The selected step is kept.");
    const tg::AccessRecord* reg = record_of(bench, k_register_id);
    ASSERT_NE(reg, nullptr);
    // Still "on" although the power has just been switched off. Code that moves the register's
    // description after the power column's input would change this expectation.
    EXPECT_EQ(reg->info.label,
              "Kelvane on: \xE2\x88\x92"
              "3 st (down three semitones)")
        << "the register's power word follows one frame later";
    // An empty frame is enough for the register to pick up the new power state.
    bench.frame();
    EXPECT_TRUE(record_of(bench, k_register_id)->info.label.starts_with("Kelvane bypassed: "));
}

TEST(DescriptionTest, AToggleIsSelectedInTheFrameOfItsClick) {
    Bench bench;
    prepared(bench, 3, true);
    const tg::WidgetId contrast = tg::WidgetId::from("kelvane-toggle-contrast");
    // A point on the contrast toggle in the 960 × 600 layout.
    const tg::Vec2 at{815, 481};
    bench.frame({move(at), press(at)});
    bench.frame({release(at)});
    const tg::AccessRecord* record = record_of(bench, contrast);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->info.label, "High contrast");
    // The record must show the state after the click, not the one the frame began with, so that a
    // screen reader announces the new state at once.
    EXPECT_EQ(record->info.selected, true);
    EXPECT_EQ(bench.ui().shown_tooltip(), std::string(toggle_tooltip(0)));
}

// A hovered control's tooltip lies inside the editor and covers neither the
// control nor its neighbours: the other controls, the note display and the
// meters, at the smallest, the design and the largest window size.
TEST(TooltipPlaceTest, TooltipsLeaveTheirControlAndItsNeighboursInView) {
    for (const tg::Vec2 size : {tg::Vec2{960, 600}, tg::Vec2{760, 480}, tg::Vec2{1600, 1000}}) {
        SCOPED_TRACE(::testing::Message() << size.x << " x " << size.y);
        // The area starts at the origin and has the size later given to the bench, so these
        // rectangles can be compared directly with the tooltip's box.
        const Layout l = Layout::for_area({{0, 0}, size});
        struct Neighbour {
            const char* name;
            tg::Rect rect;
        };
        const Neighbour neighbours[] = {
            {"register", l.register_rect},          {"power column", l.power_area},
            {"contrast toggle", l.toggle_rects[0]}, {"motion toggle", l.toggle_rects[1]},
            {"note display", l.note_area},          {"meters", l.meter_area},
        };
        // Both ends of the register and of the row of toggles are included, since a box placed
        // near an edge has the least room. The points at the toggles' ends lie 2 points inside the
        // rectangle, so they still hover it.
        const struct {
            const char* what;
            tg::Vec2 at;
        } hovers[] = {
            {"register, step 0", l.step_rects[0].center()},
            {"register, step 6", l.step_rects[6].center()},
            {"register, step 12", l.step_rects[12].center()},
            {"power lamp", l.lamp_rect.center()},
            {"foot switch", l.foot_rect.center()},
            {"contrast toggle", l.toggle_rects[0].center()},
            {"contrast toggle, right end", {l.toggle_rects[0].max.x - 2.0f, l.toggle_rects[0].center().y}},
            {"motion toggle", l.toggle_rects[1].center()},
            {"motion toggle, left end", {l.toggle_rects[1].min.x + 2.0f, l.toggle_rects[1].center().y}},
        };
        for (const auto& hover : hovers) {
            SCOPED_TRACE(hover.what);
            // A fresh bench for each point, so no tooltip from an earlier hover can influence the
            // placement.
            Bench bench;
            bench.settled(size);
            bench.frame({move(hover.at)}, {}, size);
            const auto& tip = bench.ui().shown_tooltip_layout();
            ASSERT_TRUE(tip.has_value());
            const tg::Rect box = tip->box;
            EXPECT_GE(box.min.x, 0.0f);
            EXPECT_GE(box.min.y, 0.0f);
            EXPECT_LE(box.max.x, size.x);
            EXPECT_LE(box.max.y, size.y);
            for (const Neighbour& n : neighbours) {
                // The usual overlap test on both axes. The comparisons are strict, so a box that
                // just touches a neighbour, ending at x = 100 where the neighbour begins, does not
                // count as covering it.
                const bool covers = box.min.x < n.rect.max.x && n.rect.min.x < box.max.x && box.min.y < n.rect.max.y &&
                                    n.rect.min.y < box.max.y;
                EXPECT_FALSE(covers) << "covers the " << n.name << ": box " << box.min.x << "," << box.min.y << " .. "
                                     << box.max.x << "," << box.max.y;
            }
        }
    }
}

TEST(DescriptionTest, RegisterDescribesTheStepAfterItsInput) {
    Bench bench;
    prepared(bench, 5, true);
    // The wheel moves step 5 to step 6, and both the record and the tooltip of this same frame
    // must already speak of 6.
    bench.frame({move(step_centre(1)), wheel(-1, tg::ScrollUnit::Lines)});
    const tg::AccessRecord* reg = record_of(bench, k_register_id);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(*reg->info.value, -6.0);
    EXPECT_EQ(bench.ui().shown_tooltip(),
              "Kelvane \xE2\x88\x92"
              "6 st. Click or drag a step, scroll, or use the arrow keys.");
}

// ---- assistive technology ----

TEST(AssistiveRequestTest, RegisterValuesAreStepsSentAsOneGestureEach) {
    // Requests from assistive technology carry the plain value, from −12 to 0, and are rounded to
    // a whole step: −7.4 becomes step 7, sent as 5/12. Values out of range are refused, not
    // clamped; a clamped 0.5 would have selected step 0. NaN is refused as well.
    const struct {
        double value;
        Calls calls;  // from step 5
        int step;
    } cases[] = {
        {-7.0, automate(k_drop_id, 5.0 / 12.0), 7},
        {-7.4, automate(k_drop_id, 5.0 / 12.0), 7},
        {-7.5, automate(k_drop_id, 4.0 / 12.0), 8},  // half away from zero
        {-12.0, automate(k_drop_id, 0.0), 12},
        {-0.0, automate(k_drop_id, 1.0), 0},
        {-5.0, {}, 5},  // the step it has: nothing to send
        {0.5, {}, 5},   // outside −12 … 0
        {-12.5, {}, 5},
        {std::nan(""), {}, 5},
    };
    for (const auto& c : cases) {
        Bench bench;
        prepared(bench, 5);
        // The request is queued before the frame and handled within it, so a single frame has to
        // show the call, the new step and the new description.
        bench.ui().access_requests().push({k_register_id, tg::AccessAction::SetValue, c.value});
        bench.frame();
        EXPECT_EQ(bench.meters_->calls, c.calls) << c.value;
        EXPECT_EQ(drop_step(bench), c.step) << c.value;
        EXPECT_EQ(*record_of(bench, k_register_id)->info.value, -double(c.step)) << "described in the same frame";
    }
}

TEST(AssistiveRequestTest, ClicksActLikeThePointerAndDragsKeepTheirGesture) {
    Bench bench;
    prepared(bench, 3, true);
    // The 0.0 is a filler for the value field; a click has no value to pass.
    bench.ui().access_requests().push({k_power_column_id, tg::AccessAction::Click, 0.0});
    bench.frame();
    EXPECT_EQ(bench.meters_->calls, automate(k_power_id, 0.0));
    EXPECT_EQ(record_of(bench, k_power_column_id)->info.selected, false);

    // A value asked for during a drag changes nothing; the drag goes on.
    bench.meters_->calls.clear();
    // Pressing on the selected step 3 sends no value, so a value in the log could have come from
    // the request alone.
    bench.frame({move(step_centre(3)), press(step_centre(3))});
    bench.ui().access_requests().push({k_register_id, tg::AccessAction::SetValue, -9.0});
    bench.frame();
    bench.frame({release(step_centre(3))});
    EXPECT_EQ(bench.meters_->calls, (Calls{begin(k_drop_id), end(k_drop_id)}));
    // The request for step 9 is dropped, not put off until the release.
    EXPECT_EQ(drop_step(bench), 3);
}

TEST(AssistiveRequestTest, RecordsCarryRangeActionsFocusAndHelp) {
    Bench bench;
    prepared(bench, 4, true);
    bench.frame({key(tg::Key::Tab)});
    const tg::AccessRecord* reg = record_of(bench, k_register_id);
    ASSERT_NE(reg, nullptr);
    // Lowest value, highest value and step width, in the same units as the record's value.
    EXPECT_EQ(reg->info.range, (tg::AccessRange{-12.0, 0.0, 1.0}));
    // The actions are flags joined with |, so comparing for equality also rules out any extra
    // action. The register takes a value but offers no click, and the power column below does the
    // reverse.
    EXPECT_EQ(reg->info.actions, tg::AccessAction::SetValue | tg::AccessAction::Focus);
    EXPECT_TRUE(reg->focusable);
    EXPECT_TRUE(reg->focused);
    EXPECT_EQ(reg->help, register_tooltip(4)) << "the tooltip's text, shown or not";
    const tg::AccessRecord* power = record_of(bench, k_power_column_id);
    ASSERT_NE(power, nullptr);
    EXPECT_FALSE(power->focused);
    EXPECT_EQ(power->info.actions, tg::AccessAction::Click | tg::AccessAction::Focus);
    EXPECT_EQ(power->help, power_tooltip(true));
    const tg::AccessRecord* motion = record_of(bench, tg::WidgetId::from("kelvane-toggle-motion"));
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->help, std::string(toggle_tooltip(1)));
    // Help text must be present without a visible tooltip, because focus by keyboard does not show
    // one here.
    EXPECT_FALSE(bench.ui().shown_tooltip()) << "nothing hovered";
}

// ---- painting ----

Layout design_layout() { return Layout::for_area({{0, 0}, {960, 600}}); }

// Copies the matching shapes in the order they were recorded. Text that glows appears several
// times, with the proper text last.
std::vector<tg::TextShape> texts_of_bench(const tg::RecordingPainter& p, std::string_view text) {
    std::vector<tg::TextShape> out;
    for (const tg::TextShape& t : p.shapes_of<tg::TextShape>())
        if (t.text == text) out.push_back(t);
    return out;
}

TEST(RegisterPaintTest, SlotTravelsBetweenStepsAndClamps) {
    const Layout l = design_layout();
    // Steps are 46 points apart and step 0 starts at x = 66, so position 3.5 starts at 66 + 3.5 ×
    // 46 = 227.
    EXPECT_EQ(slot_rect(l, 3.5f).min.x, 227.0f);
    EXPECT_EQ(slot_rect(l, 12.0f), l.step_rects[12]);
    EXPECT_EQ(slot_rect(l, 0.0f), l.step_rects[0]);
    EXPECT_EQ(slot_rect(l, -1.0f), l.step_rects[0]);
    EXPECT_EQ(slot_rect(l, 13.0f), l.step_rects[12]);
    // Not a number falls back to step 0 instead of spreading into the painted coordinates.
    EXPECT_EQ(slot_rect(l, std::nanf("")), l.step_rects[0]);
}

// The rectangles filled with the glow around `slot`, widest first.
std::vector<tg::RectShape> glow_of(const tg::RecordingPainter& p, const tg::Rect& slot) {
    std::vector<tg::RectShape> out;
    // Layer i reaches 2i points beyond the slot, so the search runs from 12 points down to 2.
    // Rectangles with a transparent fill are outlines and do not count as glow.
    for (int i = 6; i >= 1; --i)
        for (const tg::RectShape& r : p.shapes_of<tg::RectShape>())
            if (r.rect == slot.grown(2.0f * float(i)) && !r.fill.is_transparent()) out.push_back(r);
    return out;
}

// Takes the first rectangle that has a visible stroke and no fill. Without that condition a filled
// rectangle of the same size could be found in its place.
std::optional<tg::RectShape> outline_of(const tg::RecordingPainter& p, const tg::Rect& rect) {
    for (const tg::RectShape& r : p.shapes_of<tg::RectShape>())
        if (r.rect == rect && r.fill.is_transparent() && r.stroke.width > 0) return r;
    return std::nullopt;
}

// The same text may be painted elsewhere, so the position must also lie inside the step's
// rectangle. That uses the 960 × 600 layout, so the helper works for frames of that size alone.
std::optional<tg::TextShape> label_of(const tg::RecordingPainter& p, int k) {
    std::optional<tg::TextShape> found;
    for (const tg::TextShape& t : p.shapes_of<tg::TextShape>())
        if (t.text == k_step_labels[std::size_t(k)] && design_layout().step_rects[std::size_t(k)].contains(t.pos))
            found = t;  // the last: the label itself, not its glow
    return found;
}

TEST(RegisterPaintTest, NormalLookOnAndOff) {
    Bench bench;
    prepared(bench, 4, true);
    const Layout l = design_layout();
    const tg::RecordingPainter& on = bench.settled();
    const auto glow = glow_of(on, l.step_rects[4]);
    // One colour for each glow layer, widest first, in the order glow_of returns them. Opacity
    // rises towards the slot, from 3 to 17.
    const tg::Rgba expected[6] = {{2, 2, 2, 3},   {3, 5, 5, 5},    {5, 7, 8, 8},
                                  {7, 9, 10, 11}, {9, 12, 13, 14}, {11, 14, 16, 17}};
    ASSERT_EQ(glow.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(glow[std::size_t(i)].fill, expected[i]) << "i = " << 6 - i;
        // Index 0 is layer 6, so the radii fall from 2 × 6 + 3 = 15 to 2 × 1 + 3 = 5. Each layer's
        // corner grows with its distance, which keeps the gap to the slot even.
        EXPECT_EQ(glow[std::size_t(i)].radius, tg::corner_radius(2.0f * float(6 - i) + 3.0f));
    }
    ASSERT_TRUE(outline_of(on, l.step_rects[4]));
    EXPECT_EQ(outline_of(on, l.step_rects[4])->stroke,
              (tg::Stroke{1.2f, {139, 188, 206, 217}, tg::StrokePlacement::Inside}));
    // The slot's colour gradient is the one mesh in the frame. It is a rectangle of four corners
    // with the first at the top left, and its two triangles share the edge between corners 1 and
    // 2.
    const auto meshes = on.shapes_of<tg::MeshShape>();
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].vertices[0].pos, l.step_rects[4].min);
    EXPECT_EQ(meshes[0].vertices[0].color, k_slot_top);
    EXPECT_EQ(meshes[0].vertices[3].color, k_slot_bottom);
    EXPECT_EQ(meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(label_of(on, 4)->color, k_lit);
    EXPECT_EQ(label_of(on, 0)->color, tg::Rgba::opaque(170, 176, 180));
    EXPECT_NEAR(label_of(on, 4)->size, 17.64f, 1e-4);

    bench.set_power(false);
    // Settling first lets any fade run out, so the hover frame below shows the final bypassed
    // colours.
    bench.settled();
    const tg::RecordingPainter& off = bench.frame({move(step_centre(7))});
    EXPECT_TRUE(glow_of(off, l.step_rects[4]).empty());
    EXPECT_EQ(outline_of(off, l.step_rects[4])->stroke.color, tg::Rgba(49, 66, 73, 77));
    EXPECT_EQ(label_of(off, 4)->color, tg::Rgba(123, 166, 182, 191));
    EXPECT_EQ(label_of(off, 7)->color, tg::Rgba(117, 119, 120, 128)) << "hovered";
    EXPECT_EQ(label_of(off, 0)->color, tg::Rgba(85, 88, 90, 128));
    // Counted as well as located: exactly one hover fill may exist, and it must lie on step 7.
    int hover_fills = 0;
    for (const tg::RectShape& r : off.shapes_of<tg::RectShape>())
        if (r.fill == k_hover_fill) {
            ++hover_fills;
            EXPECT_EQ(r.rect, l.step_rects[7]);
        }
    EXPECT_EQ(hover_fills, 1);
}

// The textures of the thirteen step lamps, step 0 first.
std::vector<tg::TextureId> step_lamps(const tg::RecordingPainter& p) {
    const Layout l = design_layout();
    std::vector<tg::TextureId> out;
    // Lamps are found by place and size, centred 14 points below the top of the step and 13.2
    // wide, because the texture is what the caller wants to learn. Walking the steps in the outer
    // loop puts the result in step order, whatever the order of painting.
    for (const tg::Rect& rk : l.step_rects)
        for (const tg::ImageShape& image : p.shapes_of<tg::ImageShape>())
            if (image.rect.center() == tg::Vec2{rk.center().x, rk.min.y + 14} &&
                std::fabs(image.rect.width() - 13.2f) < 1e-4f)
                out.push_back(image.texture);
    return out;
}

TEST(RegisterPaintTest, OnlyTheSelectedStepLampLightsAndOnlyWhilePowered) {
    Bench bench;
    prepared(bench, 4, true);
    const auto on = step_lamps(bench.settled());
    ASSERT_EQ(on.size(), 13u);
    // Step 0 is not selected, so its texture serves as the dark one. Each lamp must match it
    // except lamp 4, where the expected answer turns to false.
    for (std::size_t k = 0; k < 13; ++k) EXPECT_EQ(on[k] == on[0], k != 4) << k;
    bench.set_power(false);
    const auto off = step_lamps(bench.settled());
    ASSERT_EQ(off.size(), 13u);
    // The reference is still the dark lamp of the powered frame. Comparing the bypassed lamps with
    // each other would also pass if all thirteen were lit.
    for (std::size_t k = 0; k < 13; ++k) EXPECT_EQ(off[k], on[0]) << "dark: " << k;
}

TEST(RegisterPaintTest, HighContrastBypassedAndHovered) {
    // The text is the content of the settings file, so the bench starts in high contrast without a
    // click on the toggle.
    Bench bench("high_contrast=1\nreduced_motion=0\n");
    prepared(bench, 4, false);
    const Layout l = design_layout();
    const tg::RecordingPainter& off = bench.frame({move(step_centre(7))});
    std::vector<tg::RectShape> at4, at7;
    for (const tg::RectShape& r : off.shapes_of<tg::RectShape>()) {
        // Collected in painting order, which the indices below rely on: the fill, then the outer
        // outline, then for the selected step a second outline 5 points further in.
        if (r.rect == l.step_rects[4] || r.rect == l.step_rects[4].inset(5)) at4.push_back(r);
        if (r.rect == l.step_rects[7]) at7.push_back(r);
    }
    ASSERT_EQ(at4.size(), 3u);
    EXPECT_EQ(at4[0].fill, k_black);
    EXPECT_EQ(at4[1].stroke, (tg::Stroke{2.5f, k_white, tg::StrokePlacement::Inside}));
    EXPECT_EQ(at4[2].rect, l.step_rects[4].inset(5));
    EXPECT_EQ(at4[2].stroke, (tg::Stroke{1.5f, k_white, tg::StrokePlacement::Inside}));
    EXPECT_EQ(label_of(off, 4)->color, k_white);
    // The hovered step has a fill and one outline. The second, inner outline is what marks the
    // selected step, so hovering cannot be mistaken for selection.
    ASSERT_EQ(at7.size(), 2u);
    EXPECT_EQ(at7[1].stroke, (tg::Stroke{3.0f, k_off_grey, tg::StrokePlacement::Inside})) << "hovered: thicker";
    EXPECT_EQ(label_of(off, 7)->color, k_off_grey) << "hover leaves the label colour";
    EXPECT_EQ(label_of(off, 8)->color, k_off_grey);
    // High contrast is flat, so the gradient mesh of the normal look must be gone.
    EXPECT_TRUE(off.shapes_of<tg::MeshShape>().empty());

    bench.set_power(true);
    const tg::RecordingPainter& on = bench.settled();
    for (const tg::RectShape& r : on.shapes_of<tg::RectShape>())
        if (r.rect == l.step_rects[4] && !r.fill.is_transparent()) { EXPECT_EQ(r.fill, k_white); }
    // With the power on the selected step is inverted, black on white, while the other labels turn
    // from grey to white.
    EXPECT_EQ(label_of(on, 4)->color, k_black);
    EXPECT_EQ(label_of(on, 5)->color, k_white);
}

TEST(PowerPaintTest, LampGlowAndCaptions) {
    Bench bench;
    prepared(bench, 4, true);
    const tg::RecordingPainter& on = bench.settled();
    int glows = 0;
    // The radius is compared exactly, which works because both sides come from the same float
    // arithmetic. Writing 27.2f here instead could miss the circle.
    for (const tg::CircleShape& c : on.shapes_of<tg::CircleShape>())
        if (c.center == k_lamp && c.radius == 0.8f * 34) {
            ++glows;
            EXPECT_EQ(c.fill, tg::Rgba(10, 13, 15, 15));
        }
    EXPECT_EQ(glows, 1);
    ASSERT_FALSE(texts_of_bench(on, "ON").empty());
    // The last copy is the readable text; the ones recorded before it make up the glow.
    EXPECT_EQ(texts_of_bench(on, "ON").back().color, k_lit);
    EXPECT_EQ(texts_of_bench(on, "ON").size(), 13u) << "twelve glow copies and the text";
    EXPECT_EQ(texts_of_bench(on, "POWER").size(), 1u);

    bench.set_power(false);
    const tg::RecordingPainter& off = bench.settled();
    EXPECT_EQ(texts_of_bench(off, "BYPASS").size(), 1u) << "no glow when bypassed";
    EXPECT_EQ(texts_of_bench(off, "BYPASS")[0].color, tg::Rgba::opaque(170, 176, 180));
}

TEST(PowerPaintTest, PressedFootSwitchShiftsShrinksDarkensAndShades) {
    Bench bench;
    prepared(bench, 4, true);
    const Layout l = design_layout();
    // The pointer rests on the foot switch without pressing, which gives the raised look to
    // compare with.
    const tg::RecordingPainter& up = bench.frame({move(k_foot)});
    // The shape is copied out, so its texture can still be compared after the bench has drawn the
    // next frame.
    std::optional<tg::ImageShape> foot_up;
    for (const tg::ImageShape& image : up.shapes_of<tg::ImageShape>())
        if (image.rect == l.foot_rect) foot_up = image;
    ASSERT_TRUE(foot_up);
    EXPECT_EQ(foot_up->tint, k_white);
    int rings = 0;
    // Adds 1 for each circle stroked in the ring colour, since a true comparison counts as 1.
    for (const tg::CircleShape& c : up.shapes_of<tg::CircleShape>()) rings += c.stroke.color == k_foot_hover_ring;
    EXPECT_EQ(rings, 1) << "hovered";

    const tg::RecordingPainter& down = bench.frame({press(k_foot)});
    // The square is centred at (832, 265.5), 3.5 points below the resting centre, with sides of
    // 111.36.
    const tg::Rect pressed{{776.32f, 209.82f}, {887.68f, 321.18f}};
    std::optional<tg::ImageShape> foot_down;
    // Found by its texture this time, because a pressed switch no longer fills foot_rect.
    for (const tg::ImageShape& image : down.shapes_of<tg::ImageShape>())
        if (image.texture == foot_up->texture) foot_down = image;
    ASSERT_TRUE(foot_down);
    EXPECT_NEAR(foot_down->rect.min.x, pressed.min.x, 1e-3);
    EXPECT_NEAR(foot_down->rect.min.y, pressed.min.y, 1e-3);
    EXPECT_NEAR(foot_down->rect.max.y, pressed.max.y, 1e-3);
    EXPECT_EQ(foot_down->tint, k_foot_pressed_tint);
    for (const tg::CircleShape& c : down.shapes_of<tg::CircleShape>()) EXPECT_NE(c.stroke.color, k_foot_hover_ring);

    // The shading is made of three arcs of 40 short lines each, told from other lines by their
    // colour and by the widths 7, 6 and 5. That gives 120 lines, stored arc after arc.
    std::vector<tg::LineShape> shade;
    for (const tg::LineShape& line : down.shapes_of<tg::LineShape>())
        if (line.color.r == 0 && line.color.g == 0 && (line.width == 7 || line.width == 6 || line.width == 5))
            shade.push_back(line);
    ASSERT_EQ(shade.size(), 120u);
    const std::uint8_t ends[3] = {52, 28, 13}, tops[3] = {140, 76, 36};
    for (int arc = 0; arc < 3; ++arc) {
        EXPECT_EQ(shade[std::size_t(40 * arc)].color.a, ends[arc]) << arc;
        EXPECT_EQ(shade[std::size_t(40 * arc + 39)].color.a, ends[arc]) << arc;
        EXPECT_EQ(shade[std::size_t(40 * arc + 19)].color.a, tops[arc]) << arc;
        EXPECT_EQ(shade[std::size_t(40 * arc + 20)].color.a, tops[arc]) << arc;
    }
    // The press of the earlier frame and this release make one click, so the log holds a single
    // gesture that switches the power off.
    bench.frame({release(k_foot)});
    EXPECT_EQ(bench.meters_->calls, automate(k_power_id, 0.0));
}

TEST(PowerPaintTest, HighContrastFootSwitch) {
    Bench bench("high_contrast=1\nreduced_motion=0\n");
    prepared(bench, 4, true);
    // Press and look at the same frame: the pressed position must show at once, without a frame of
    // delay.
    const tg::RecordingPainter& down = bench.frame({move(k_foot), press(k_foot)});
    const auto circles = down.shapes_of<tg::CircleShape>();
    std::vector<tg::CircleShape> foot;
    // The centre 265.5 is the pressed one, so a switch still drawn at its resting height would
    // leave this list empty. The small tolerance allows for rounding in the scaled coordinates.
    for (const tg::CircleShape& c : circles)
        if (std::fabs(c.center.x - 832) < 1e-3f && std::fabs(c.center.y - 265.5f) < 1e-3f) foot.push_back(c);
    ASSERT_EQ(foot.size(), 3u);
    EXPECT_EQ(foot[0].fill, k_black);
    // Half of the pressed side, 111.36 / 2 = 55.68. The inner ring further down has 0.62 of that,
    // about 34.5.
    EXPECT_NEAR(foot[0].radius, 55.68f, 1e-3);
    EXPECT_EQ(foot[1].stroke.width, 2.5f);
    EXPECT_NEAR(foot[2].radius, 0.62f * 55.68f, 1e-3);
    EXPECT_EQ(foot[2].stroke.width, 4.0f);
    // No images at all: lamps, foot switch and background plate give way to plain shapes in high
    // contrast.
    EXPECT_TRUE(down.shapes_of<tg::ImageShape>().empty());
}

}  // namespace
}  // namespace quorl::editor

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include "talvo/gui/window/x11_input.hpp"

namespace talvo::gui {
namespace {

TEST(UiInputTest, X11ModifiersFollowStateFieldsAndModifierKeys) {
    EXPECT_EQ(x11_modifiers(ShiftMask | Mod4Mask), (Modifiers{true, false, false, true}));
    EXPECT_EQ(x11_modifiers(ControlMask | Mod1Mask | Button1Mask), (Modifiers{false, true, true, false}));
    // A modifier key's own event carries the state before it.
    EXPECT_EQ(x11_modifiers_after_key(0, XK_Shift_L, true), (Modifiers{true, false, false, false}));
    EXPECT_EQ(x11_modifiers_after_key(ShiftMask, XK_Shift_R, false), Modifiers{});
    EXPECT_EQ(x11_modifiers_after_key(ShiftMask, XK_Control_L, true), (Modifiers{true, true, false, false}));
    EXPECT_EQ(x11_modifiers_after_key(Mod4Mask, XK_Super_L, false), Modifiers{});
    EXPECT_EQ(x11_modifiers_after_key(ShiftMask, XK_a, true), (Modifiers{true, false, false, false}));
    ModifierWatch watch;
    std::vector<InputEvent> out;
    watch.observe({}, out);
    watch.observe({}, out);
    watch.observe({true, false, false, false}, out);
    ASSERT_EQ(out.size(), 2u) << "sent only when the state changes";
    EXPECT_TRUE(std::get<ModifiersChanged>(out[1]).modifiers.shift);
}

TEST(UiInputTest, X11WheelButtonsScrollAndShiftKeepsThemVertical) {
    // The button numbers carry the direction; the state (Shift or not) plays
    // no part, so Shift with the wheel stays a vertical scroll.
    EXPECT_EQ(x11_scroll(4), (std::optional<ScrollEvent>{{{0, 1}, ScrollUnit::Lines}}));
    EXPECT_EQ(x11_scroll(5), (std::optional<ScrollEvent>{{{0, -1}, ScrollUnit::Lines}}));
    EXPECT_EQ(x11_scroll(6), (std::optional<ScrollEvent>{{{1, 0}, ScrollUnit::Lines}}));
    EXPECT_EQ(x11_scroll(7), (std::optional<ScrollEvent>{{{-1, 0}, ScrollUnit::Lines}}));
    EXPECT_FALSE(x11_scroll(1).has_value());
}

}  // namespace
}  // namespace talvo::gui

/*
 * Checks a register of thirteen pitch steps: which key presses move it, what its parts tell
 * assistive technology, and how its background brush is cached. The key cases run inside a
 * KitHarness frame, so that both the returned step and the keys left unconsumed can be compared.
 * The descriptions are checked as plain values, and the brush against the memory of a Ui built
 * directly on a GuiContext.
 */
#include <gtest/gtest.h>

#include "widgets/pitch_register.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

TEST(PitchRegisterTest, KeyRuleOverThirteenSteps) {
    struct Case {
        unsigned current;
        std::vector<InputEvent> keys;
        std::optional<unsigned> target;
        std::vector<Key> left;
    };
    const auto k = [](Key key, Modifiers m = {}) { return InputEvent{KeyStroke{key, m}}; };
    // Steps run from 0 to 12 and stop at the ends, where a press still returns the current step:
    // Right at 12 gives 12, not an empty target. Repeated presses in one frame move a single step,
    // so 5 with two Rights gives 6.
    const Case cases[] = {
        {12, {k(Key::Right)}, 12, {}},
        {0, {k(Key::Up)}, 0, {}},
        {0, {k(Key::Left)}, 0, {}},
        {5, {k(Key::Down)}, 6, {}},
        {5, {k(Key::Left)}, 4, {}},
        {5, {k(Key::Home), k(Key::End)}, 0, {Key::End}},
        {5, {k(Key::End), k(Key::Home)}, 0, {Key::End}},  // order of testing, not of pressing
        {5, {k(Key::End)}, 12, {}},
        {5, {k(Key::End, ctrl())}, std::nullopt, {Key::End}},
        {5, {k(Key::End, {false, false, false, true})}, std::nullopt, {Key::End}},  // the command key
        {5, {k(Key::Right, shift()), k(Key::Right)}, 6, {}},  // Shift allowed; all presses consumed
        {5, {k(Key::Tab), k(Key::PageUp)}, std::nullopt, {Key::PageUp}},
    };
    for (const Case& c : cases) {
        KitHarness h;
        std::optional<unsigned> target;
        const auto f = h.frame(c.keys, [&](Ui& ui, GestureSink&) { target = register_key(ui, c.current); });
        EXPECT_EQ(target, c.target) << c.current;
        std::vector<Key> left;
        for (const KeyStroke& s : f.keys_left) left.push_back(s.key);
        EXPECT_EQ(left, c.left) << c.current;
    }
}

TEST(PitchRegisterTest, AccessibilityDescriptions) {
    EXPECT_EQ(power_access(true).label, "The Quorl power on");
    EXPECT_EQ(power_access(false).label, "The Quorl power off");
    EXPECT_EQ(power_access(true).role, AccessRole::CheckBox);
    EXPECT_EQ(power_access(false).selected, std::optional<bool>(false));

    // The literal is split because a hex escape takes in every hex digit that follows it; joined
    // up, the 3 would become part of the last byte's escape.
    const PitchChoice step{
        "\xE2\x88\x92"
        "3 st"};
    const AccessInfo s = step_access(step, true);
    EXPECT_EQ(s.label,
              "The Quorl pitch: \xE2\x88\x92"
              "3 st");
    EXPECT_EQ(s.role, AccessRole::Button);
    EXPECT_EQ(s.selected, std::optional<bool>(true));
    EXPECT_EQ(step_access(step, false).selected, std::optional<bool>(false));

    EXPECT_EQ(register_access(false, step).label,
              "The Quorl bypassed, selected pitch: \xE2\x88\x92"
              "3 st");
    EXPECT_EQ(register_access(true, step).label,
              "The Quorl active, selected pitch: \xE2\x88\x92"
              "3 st");
    EXPECT_EQ(register_access(true, step).role, AccessRole::Label);
    // Power and the steps report a selected state, but the register as a whole is a plain label
    // without one.
    EXPECT_FALSE(register_access(true, step).selected.has_value());
}

TEST(PitchRegisterTest, BackgroundBrushIsMadeOnceAndReplacesOtherEntries) {
    GuiContext context;
    Ui ui(context);
    const WidgetId id = WidgetId::from("register").with("background");
    ui.memory().set<int>(id, 7);
    ui.memory().set<int>(WidgetId::from("elsewhere"), 8);
    const auto first = background_brush(ui, id, TextureId{3});
    EXPECT_FALSE(ui.memory().get<int>(id).has_value()) << "the int under the id is gone";
    EXPECT_EQ(ui.memory().get<int>(WidgetId::from("elsewhere")), std::optional<int>(8));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->texture, TextureId{3});
    EXPECT_EQ(first->uv_min, (Vec2{0, 0}));
    EXPECT_EQ(first->uv_max, (Vec2{1, 1}));
    const auto second = background_brush(ui, id, TextureId{9});
    EXPECT_EQ(second.get(), first.get()) << "the same brush whatever the texture";
    // Entries of other types are dropped only when the brush is made. A float stored afterwards
    // under the same id survives the next call, which just returns the cached brush.
    ui.memory().set<float>(id, 1.5f);
    EXPECT_EQ(background_brush(ui, id, TextureId{9}).get(), first.get()) << "a stored brush is kept";
    EXPECT_EQ(ui.memory().get<float>(id), std::optional<float>(1.5f));
}

}  // namespace
}  // namespace vantrel_amp_ui

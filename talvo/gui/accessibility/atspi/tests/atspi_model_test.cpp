/*
 * Checks the accessibility model by itself, with no bus: records go in through update, and paths,
 * states, extents, requests and events come out. Two sample widgets, a slider and a switch, serve
 * the cases, and small helpers build them and turn results into comparable lists. Queries and
 * requests are asked of a model filled once, since they leave it unchanged. The event case instead
 * feeds one model a chain of updates, where each expected list depends on the state left by the
 * update before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "talvo/gui/accessibility/atspi/atspi_model.hpp"

namespace talvo::gui::atspi {
namespace {

// The ids are fixed because object paths are derived from them: records built anew for a later
// update must land on the same path to count as the same widget.
const WidgetId k_slider = WidgetId::from("slider");
const WidgetId k_switch = WidgetId::from("switch");

// A slider from -12 to 0 in steps of 1. The label is made from the value, -3.0 giving "Drop -3",
// so moving the value also changes the name, and error texts that quote the label show which state
// was used.
AccessRecord slider(double value, bool focused = false) {
    AccessRecord r;
    r.id = k_slider;
    r.info.role = AccessRole::Slider;
    r.info.label = "Drop " + std::to_string(int(value));
    r.info.value = value;
    r.info.range = AccessRange{-12.0, 0.0, 1.0};
    // Focus and SetValue but no Click, which is why the tests expect no listed action for it and
    // no Action interface.
    r.info.actions = AccessAction::SetValue | AccessAction::Focus;
    r.focusable = true;
    r.focused = focused;
    r.help = "Click or drag a step";
    return r;
}

// A switch whose label follows its state, so flipping it changes both its name and its checked
// state. It has neither a range nor a value, which keeps it out of the Value interface.
AccessRecord toggle(bool on, bool focused = false) {
    AccessRecord r;
    r.id = k_switch;
    r.info.role = AccessRole::CheckBox;
    r.info.label = on ? "Power on" : "Power bypassed";
    // Set for "off" as well: the switch must still be told as checkable when it is not checked.
    r.info.selected = on;
    r.info.actions = AccessAction::Click | AccessAction::Focus;
    r.focusable = true;
    r.focused = focused;
    r.help = "Click to switch";
    return r;
}

// Fills a fresh model in one update and drops the events that update returns. The placement stays
// empty, so this helper does not suit tests of extents.
Model model_with(std::vector<AccessRecord> records, bool showing = true) {
    Model model("Kelvane");
    model.update({std::move(records), showing, {}});
    return model;
}

// Turns the bit set into a list that gtest can compare. The order is that of the loop below, not
// of the bits, so expected lists must be written in it, with Checkable last. A state missing from
// the loop goes unnoticed by the tests.
std::vector<State> states_of(const StateSet& set) {
    std::vector<State> out;
    for (State s : {State::Checked, State::Enabled, State::Focusable, State::Focused, State::Horizontal,
                    State::Sensitive, State::Showing, State::Visible, State::Checkable})
        if (contains(set, s)) out.push_back(s);
    return out;
}

// Shortens the expected events on the object interface: the second detail number is 0, and the
// payload is a 32-bit 0 unless the event carries a child path, a text or a number. Focus events
// use another interface and are written out in full.
Event object(std::string path, std::string_view member, std::string detail, int detail1,
             decltype(Event::data) data = std::int32_t{0}) {
    return {std::move(path), k_object_event_interface, member, std::move(detail), detail1, 0, std::move(data)};
}

TEST(AtspiModelTest, RolesStatesAndInterfacesFollowTheRecords) {
    const Model model = model_with({slider(-3.0, true), toggle(true)});
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);
    // With a start position of 0, rfind can only match at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(slider_path.rfind("/org/a11y/atspi/accessible/w", 0), 0u);
    EXPECT_NE(slider_path, switch_path);
    // Children keep the order of the records, which index_in_parent then counts: the switch comes
    // second and has index 1.
    EXPECT_EQ(model.child_paths(), (std::vector<std::string>{slider_path, switch_path}));
    EXPECT_EQ(model.index_in_parent(switch_path), 1);
    EXPECT_EQ(model.index_in_parent(k_root_path), -1);

    const AccessRecord& s = *model.find(slider_path);
    EXPECT_EQ(Model::role(s), Role::Slider);
    EXPECT_EQ(states_of(model.states(s)),
              (std::vector<State>{State::Enabled, State::Focusable, State::Focused, State::Horizontal, State::Sensitive,
                                  State::Showing, State::Visible}));
    EXPECT_EQ(model.interfaces(slider_path),
              (std::vector<std::string_view>{k_accessible_interface, k_component_interface, k_value_interface}));
    // Settable and focusable are not actions in the AT-SPI sense here; the list stays empty.
    EXPECT_TRUE(model.actions(s).empty());

    const AccessRecord& t = *model.find(switch_path);
    // The record says CheckBox, yet the object is told as a toggle button.
    EXPECT_EQ(Model::role(t), Role::ToggleButton);
    EXPECT_EQ(Model::role_name(Role::ToggleButton), "toggle button");
    EXPECT_EQ(states_of(model.states(t)),
              (std::vector<State>{State::Checked, State::Enabled, State::Focusable, State::Sensitive, State::Showing,
                                  State::Visible, State::Checkable}));
    // Asks the static form, which takes the window's visibility as an argument instead of from a
    // model.
    EXPECT_EQ(states_of(Model::states(toggle(false), false)),
              (std::vector<State>{State::Enabled, State::Focusable, State::Sensitive, State::Checkable}))
        << "a switch that is up is still checkable; a hidden window shows nothing";
    EXPECT_EQ(model.interfaces(switch_path),
              (std::vector<std::string_view>{k_accessible_interface, k_component_interface, k_action_interface}));
    // Click and Focus are both set in the record, but only the click is listed; its description is
    // the widget's help text.
    ASSERT_EQ(model.actions(t).size(), 1u);
    EXPECT_EQ(model.actions(t)[0].name, "click");
    EXPECT_EQ(model.actions(t)[0].description, "Click to switch");

    EXPECT_EQ(model.interfaces(k_root_path),
              (std::vector<std::string_view>{k_accessible_interface, k_application_interface}));
    EXPECT_EQ(model.interfaces(k_frame_path),
              (std::vector<std::string_view>{k_accessible_interface, k_component_interface}));
    // This path has the shape of a widget's but belongs to no record, so it must offer nothing.
    EXPECT_TRUE(model.interfaces("/org/a11y/atspi/accessible/w0").empty());
    EXPECT_FALSE(model.offers(switch_path, k_value_interface));
    EXPECT_FALSE(model.exists("/org/a11y/atspi/accessible/w0"));
}

// The tree has three levels, and children, parent and index_in_parent must agree about it: root,
// frame, widgets. BusSession answers its tree queries from these calls.
TEST(AtspiModelTest, TheApplicationHoldsOneFrameThatHoldsTheWidgets) {
    const Model model = model_with({slider(-3.0), toggle(true)});
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);
    const std::string frame(k_frame_path), root(k_root_path);
    EXPECT_EQ(model.children(root), (std::vector<std::string>{frame}));
    EXPECT_EQ(model.children(frame), (std::vector<std::string>{slider_path, switch_path}));
    EXPECT_TRUE(model.children(slider_path).empty());
    EXPECT_EQ(model.parent(frame), k_root_path);
    EXPECT_EQ(model.parent(switch_path), k_frame_path);
    // The model knows no parent for the root, which is why BusSession::append_parent handles the
    // root before asking here.
    EXPECT_EQ(model.parent(root), "");
    EXPECT_EQ(model.index_in_parent(frame), 0);
    EXPECT_EQ(model.index_in_parent(switch_path), 1);
    EXPECT_EQ(model.role(frame), Role::Frame);
    EXPECT_EQ(Model::role_name(Role::Frame), "frame");
    EXPECT_EQ(model.role(root), Role::Application);
    EXPECT_EQ(model.role(switch_path), Role::ToggleButton);
    EXPECT_EQ(model.name(frame), "Kelvane");
    EXPECT_EQ(model.name(slider_path), "Drop -3");
    EXPECT_EQ(states_of(model.states(frame)),
              (std::vector<State>{State::Enabled, State::Sensitive, State::Showing, State::Visible}));
    // Even with no widgets and a hidden window the frame stays enabled and sensitive; only showing
    // and visible go.
    EXPECT_EQ(states_of(model_with({}, false).states(frame)), (std::vector<State>{State::Enabled, State::Sensitive}));
    EXPECT_TRUE(model.exists(frame));
    const auto grab = model.grab_focus(frame);
    ASSERT_FALSE(grab);
    // The frame is no record and has no label to quote, so the error names its path; for widgets
    // it names the label.
    EXPECT_EQ(to_string(grab.error()), "NotFocusable(/org/a11y/atspi/accessible/frame)");
}

// Extents in the three coordinate types of Component, with the editor's
// window at (100, 50) on the screen and at (10, 30) in the host's top-level
// window, 1200 × 750 pixels at 1.25 pixels per point.
TEST(AtspiModelTest, ComponentPlacesEveryObjectAndFindsTheWidgetUnderAPoint) {
    AccessRecord s = slider(-3.0), t = toggle(true);
    // Corners in points, left-top and right-bottom. Times 1.25 the slider spans 72.5 to 835 across
    // and 362.5 to 467.5 down, so the halves test the rounding.
    s.rect = {{58, 290}, {668, 374}};
    t.rect = {{734, 84}, {930, 376}};
    Model model("Kelvane");
    model.update({{s, t}, true, Placement{100, 50, 10, 30, 1200, 750, 1.25f}});
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);
    const std::string frame(k_frame_path);
    // The numbers a caller sends for the coordinate type. The 3 and the 7 used below lie outside
    // them and must give no answer.
    constexpr std::uint32_t screen = 0, window = 1, parent = 2;
    const struct {
        std::string path;
        std::uint32_t type;
        std::optional<Extents> extents;
    } cases[] = {
        {frame, screen, Extents{100, 50, 1200, 750}},
        {frame, window, Extents{10, 30, 1200, 750}},
        {frame, parent, Extents{100, 50, 1200, 750}},        // the application lies nowhere: the screen
        {slider_path, screen, Extents{173, 413, 762, 105}},  // 72.5 → 73, 362.5 → 363; 835 − 73, 467.5 → 468 − 363
        {slider_path, window, Extents{83, 393, 762, 105}},
        {slider_path, parent, Extents{73, 363, 762, 105}},  // in the frame
        {switch_path, screen, Extents{1018, 155, 245, 365}},
        {slider_path, 3, std::nullopt},
        {std::string(k_root_path), screen, std::nullopt},
        {"/org/a11y/atspi/accessible/w0", screen, std::nullopt},
    };
    // Edges are rounded first and sizes taken from the rounded edges. For the switch, 734 and 930
    // become 917.5 and 1162.5, rounded to 918 and 1163: width 245, and 918 + 100 gives the screen
    // x of 1018. An unknown type, the root and an unknown object have no extents.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.type));
        EXPECT_EQ(model.extents(c.path, c.type), c.extents);
    }

    const struct {
        std::string path;
        std::int32_t x, y;
        std::uint32_t type;
        std::optional<bool> inside;
        std::optional<std::string> child;
    } points[] = {
        {frame, 173, 413, screen, true, slider_path},  // the slider's top-left pixel
        {frame, 934, 517, screen, true, slider_path},  // its bottom-right one
        {frame, 935, 413, screen, true, ""},           // just right of it: the frame alone
        {frame, 83, 393, window, true, slider_path},
        {frame, 1100, 300, screen, true, switch_path},
        {frame, 1100, 300, parent, true, switch_path},  // the frame's parent's are the screen's
        {frame, 99, 50, screen, false, ""},
        {slider_path, 73, 363, parent, true, ""},  // a widget has no children
        {slider_path, 72, 363, parent, false, ""},
        {frame, 0, 0, 7, std::nullopt, std::nullopt},
    };
    // The right and bottom edges are outside: the slider starts at screen x 173 and is 762 wide,
    // so 934 still hits it and 935 does not. The child answer has three forms: a path, an empty
    // string for a point with no child under it, and no value when the coordinate type is unknown.
    for (const auto& p : points) {
        SCOPED_TRACE(p.path + " " + std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(model.contains(p.path, p.x, p.y, p.type), p.inside);
        EXPECT_EQ(model.child_at_point(p.path, p.x, p.y, p.type), p.child);
    }
    EXPECT_EQ(model.layer(frame), Layer::Window);
    EXPECT_EQ(model.layer(switch_path), Layer::Widget);
    // As with extents, the root has no place on the screen and so no layer.
    EXPECT_EQ(model.layer(k_root_path), std::nullopt);

    // A hidden window has nothing under any point.
    Model hidden("Kelvane");
    hidden.update({{s, t}, false, Placement{100, 50, 10, 30, 1200, 750, 1.25f}});
    // The same point hit the slider above. The answer is the empty string, not a missing value:
    // the question was valid, there is just nothing to find.
    EXPECT_EQ(hidden.child_at_point(frame, 173, 413, screen), std::string());

    // Focus grabs follow the toolkit's rule.
    const auto grab = model.grab_focus(switch_path);
    // Stops the test before the next line dereferences a failed result.
    ASSERT_TRUE(grab);
    EXPECT_EQ(*grab, (AccessRequest{k_switch, AccessAction::Focus, 0.0}));
    // One obstacle for each widget: the switch stays focusable but is disabled, the slider stays
    // enabled but cannot take the focus. Each must be refused for its own reason.
    t.info.enabled = false;
    s.focusable = false;
    model.update({{s, t}, true, Placement{}});
    EXPECT_EQ(to_string(model.grab_focus(switch_path).error()), "NotEnabled(Power on)");
    EXPECT_EQ(to_string(model.grab_focus(slider_path).error()), "NotFocusable(Drop -3)");
}

// The model is const: set_value and do_action only check and return a request, which somebody else
// must carry out.
TEST(AtspiModelTest, ValueSetsAndActionsBecomeRequestsOrClearErrors) {
    const Model model = model_with({slider(0.0), toggle(false)});
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);

    const auto set = model.set_value(slider_path, -7.0);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (AccessRequest{k_slider, AccessAction::SetValue, -7.0}));
    const auto click = model.do_action(switch_path, 0);
    ASSERT_TRUE(click);
    EXPECT_EQ(*click, (AccessRequest{k_switch, AccessAction::Click, 0.0}));

    // Each refusal names what was wrong: the value, the label or the path. NaN has its own error,
    // as it compares false with both ends of a range and a plain bounds check would let it
    // through.
    const struct {
        std::string path;
        double value;
        std::string error;
    } refused_values[] = {
        {slider_path, 0.5, "OutOfRange(0.5)"},
        {slider_path, -12.5, "OutOfRange(-12.5)"},
        {slider_path, std::nan(""), "NotANumber(nan)"},
        {switch_path, -1.0, "NotSettable(Power bypassed)"},
        {"/org/a11y/atspi/accessible/w0", -1.0, "UnknownObject(/org/a11y/atspi/accessible/w0)"},
        {std::string(k_root_path), -1.0, "UnknownObject(/org/a11y/atspi/accessible/root)"},
    };
    for (const auto& c : refused_values) {
        const auto r = model.set_value(c.path, c.value);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(to_string(r.error()), c.error);
    }
    // The switch has one action, so only index 0 exists; the slider has none, so even 0 is
    // refused.
    for (const auto& [path, index, error] :
         {std::tuple{switch_path, 1, "NoSuchAction(1)"}, std::tuple{switch_path, -1, "NoSuchAction(-1)"},
          std::tuple{slider_path, 0, "NoSuchAction(0)"}}) {
        const auto r = model.do_action(path, index);
        ASSERT_FALSE(r) << error;
        EXPECT_EQ(to_string(r.error()), error);
    }

    // Disabled widgets take nothing, as under UI Automation.
    AccessRecord off_slider = slider(-3.0), off_switch = toggle(true);
    off_slider.info.enabled = off_switch.info.enabled = false;
    const Model disabled = model_with({off_slider, off_switch});
    const auto set_disabled = disabled.set_value(slider_path, -7.0);
    ASSERT_FALSE(set_disabled);
    EXPECT_EQ(to_string(set_disabled.error()), "NotEnabled(Drop -3)");
    // BusSession::do_action depends on this error kind: it answers "not done" for it and a bus
    // error for the others.
    const auto click_disabled = disabled.do_action(switch_path, 0);
    ASSERT_FALSE(click_disabled);
    EXPECT_EQ(to_string(click_disabled.error()), "NotEnabled(Power on)");
    EXPECT_EQ(disabled.actions(*disabled.find(switch_path)).size(), 1u) << "the action is still listed";
}

// One model goes through five updates, and each must report exactly the difference from the one
// before. The lists are compared whole, so the order of events counts as well: the frame first,
// then the widgets.
TEST(AtspiModelTest, ChangesBecomeEvents) {
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);
    const std::string frame(k_frame_path);
    Model model("Kelvane");
    // Coming from an empty, hidden model. The new widgets are announced only by the frame, with
    // their index as the number; they send no state events of their own.
    EXPECT_EQ(
        model.update({{slider(0.0), toggle(true)}, true, {}}),
        (std::vector<Event>{object(frame, "StateChanged", "showing", 1), object(frame, "StateChanged", "visible", 1),
                            object(frame, "ChildrenChanged", "add", 0, ChildPath{slider_path}),
                            object(frame, "ChildrenChanged", "add", 1, ChildPath{switch_path})}));

    AccessRecord same = slider(0.0);
    same.event = AccessEvent::Clicked;  // a frame's event is no state
    EXPECT_TRUE(model.update({{same, toggle(true)}, true, {}}).empty());

    // The value and name move; the focus passes from nobody to the switch,
    // which is bypassed in the same frame.
    EXPECT_EQ(model.update({{slider(-7.0), toggle(false, true)}, true, {}}),
              (std::vector<Event>{
                  object(slider_path, "PropertyChange", "accessible-name", 0, std::string("Drop -7")),
                  object(slider_path, "PropertyChange", "accessible-value", 0, -7.0),
                  object(switch_path, "PropertyChange", "accessible-name", 0, std::string("Power bypassed")),
                  object(switch_path, "StateChanged", "checked", 0),
                  object(switch_path, "StateChanged", "focused", 1),
                  {switch_path, k_focus_event_interface, "Focus", "", 0, 0, std::int32_t{0}},
              }));

    // Hidden: everything stops showing; the focus loss is told too.
    AccessRecord described = slider(-7.0);
    described.help = "Other help";
    // Only the slider's help text differs from the last update, so no name or value event may
    // appear. Unlike the gain, the focus loss is a state change alone.
    EXPECT_EQ(model.update({{described, toggle(false)}, false, {}}),
              (std::vector<Event>{
                  object(frame, "StateChanged", "showing", 0),
                  object(frame, "StateChanged", "visible", 0),
                  object(slider_path, "PropertyChange", "accessible-description", 0, std::string("Other help")),
                  object(slider_path, "StateChanged", "showing", 0),
                  object(slider_path, "StateChanged", "visible", 0),
                  object(switch_path, "StateChanged", "showing", 0),
                  object(switch_path, "StateChanged", "visible", 0),
                  object(switch_path, "StateChanged", "focused", 0),
              }));

    // The number is the index the slider had before it went. The switch moves up from 1 to 0
    // without an event of its own.
    EXPECT_EQ(model.update({{toggle(false)}, false, {}}),
              (std::vector<Event>{object(frame, "ChildrenChanged", "remove", 0, ChildPath{slider_path})}));
    EXPECT_EQ(model.find(slider_path), nullptr);
}

}  // namespace
}  // namespace talvo::gui::atspi

/*
 * Checks the AT-SPI model without a bus, using two hand-built records: a slider with a range and a
 * switch with a selected state. The first test reads roles, states and interfaces, the second
 * sends valid and invalid requests, and the third feeds one model a series of frames and compares
 * the complete event lists. In that last test each step starts from the snapshot the step before
 * it left, so the updates cannot be reordered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "talvo/gui/atspi/atspi_model.hpp"

namespace talvo::gui::atspi {
namespace {

const WidgetId k_slider = WidgetId::from("slider");
const WidgetId k_switch = WidgetId::from("switch");

// The label contains the value, so moving the slider changes its name as well: -7.0 gives "Drop
// -7". It has no Click action, which is why the tests expect no action interface for it.
AccessRecord slider(double value, bool focused = false) {
    AccessRecord r;
    r.id = k_slider;
    r.info.role = AccessRole::Slider;
    r.info.label = "Drop " + std::to_string(int(value));
    r.info.value = value;
    r.info.range = AccessRange{-12.0, 0.0, 1.0};
    r.info.actions = AccessAction::SetValue | AccessAction::Focus;
    r.focusable = true;
    r.focused = focused;
    r.help = "Click or drag a step";
    return r;
}

// Has a selected state but neither value nor range, so it takes clicks and refuses value sets. The
// label follows `on`, so switching it also changes its name.
AccessRecord toggle(bool on, bool focused = false) {
    AccessRecord r;
    r.id = k_switch;
    r.info.role = AccessRole::CheckBox;
    r.info.label = on ? "Power on" : "Power bypassed";
    r.info.selected = on;
    r.info.actions = AccessAction::Click | AccessAction::Focus;
    r.focusable = true;
    r.focused = focused;
    r.help = "Click to switch";
    return r;
}

// Drops the "add" events of the first update, leaving a model that already holds the records.
Model model_with(std::vector<AccessRecord> records, bool showing = true) {
    Model model("Kelvane");
    model.update({std::move(records), showing});
    return model;
}

// Lists the states in ascending bit order whatever order they were added in, so expected vectors
// must be written in that order too.
std::vector<State> states_of(const StateSet& set) {
    std::vector<State> out;
    for (State s : {State::Checked, State::Enabled, State::Focusable, State::Focused, State::Horizontal,
                    State::Sensitive, State::Showing, State::Visible, State::Checkable})
        if (contains(set, s)) out.push_back(s);
    return out;
}

// Builds the expected event by hand, because the model's own helper is local to its source file.
Event object(std::string path, std::string_view member, std::string detail, int detail1,
             decltype(Event::data) data = std::int32_t{0}) {
    return {std::move(path), k_object_event_interface, member, std::move(detail), detail1, 0, std::move(data)};
}

TEST(AtspiModelTest, RolesStatesAndInterfacesFollowTheRecords) {
    const Model model = model_with({slider(-3.0, true), toggle(true)});
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // alone and leaves the digits of the id open.
    EXPECT_EQ(slider_path.rfind("/org/a11y/atspi/accessible/w", 0), 0u);
    EXPECT_NE(slider_path, switch_path);
    EXPECT_EQ(model.child_paths(), (std::vector<std::string>{slider_path, switch_path}));
    EXPECT_EQ(model.index_in_parent(switch_path), 1);
    // The root has no record, so it gets the same -1 as an unknown path.
    EXPECT_EQ(model.index_in_parent(k_root_path), -1);

    // The reference points into the model's snapshot; it stays valid because this model is const
    // and never updated again.
    const AccessRecord& s = *model.find(slider_path);
    EXPECT_EQ(Model::role(s), Role::Slider);
    EXPECT_EQ(states_of(model.states(s)),
              (std::vector<State>{State::Enabled, State::Focusable, State::Focused, State::Horizontal, State::Sensitive,
                                  State::Showing, State::Visible}));
    EXPECT_EQ(model.interfaces(slider_path),
              (std::vector<std::string_view>{k_accessible_interface, k_value_interface}));
    EXPECT_TRUE(model.actions(s).empty());

    const AccessRecord& t = *model.find(switch_path);
    EXPECT_EQ(Model::role(t), Role::ToggleButton);
    EXPECT_EQ(Model::role_name(Role::ToggleButton), "toggle button");
    EXPECT_EQ(states_of(model.states(t)),
              (std::vector<State>{State::Checked, State::Enabled, State::Focusable, State::Sensitive, State::Showing,
                                  State::Visible, State::Checkable}));
    // Calls the static form with showing false, so no second model is needed for the hidden case.
    EXPECT_EQ(states_of(Model::states(toggle(false), false)),
              (std::vector<State>{State::Enabled, State::Focusable, State::Sensitive, State::Checkable}))
        << "a switch that is up is still checkable; a hidden window shows nothing";
    EXPECT_EQ(model.interfaces(switch_path),
              (std::vector<std::string_view>{k_accessible_interface, k_action_interface}));
    ASSERT_EQ(model.actions(t).size(), 1u);
    EXPECT_EQ(model.actions(t)[0].name, "click");
    EXPECT_EQ(model.actions(t)[0].description, "Click to switch");

    EXPECT_EQ(model.interfaces(k_root_path),
              (std::vector<std::string_view>{k_accessible_interface, k_application_interface}));
    // Real widget paths carry 16 digits after the "w", so "w0" cannot belong to any id.
    EXPECT_TRUE(model.interfaces("/org/a11y/atspi/accessible/w0").empty());
    EXPECT_FALSE(model.offers(switch_path, k_value_interface));
    EXPECT_FALSE(model.exists("/org/a11y/atspi/accessible/w0"));
}

TEST(AtspiModelTest, ValueSetsAndActionsBecomeRequestsOrClearErrors) {
    const Model model = model_with({slider(0.0), toggle(false)});
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);

    const auto set = model.set_value(slider_path, -7.0);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (AccessRequest{k_slider, AccessAction::SetValue, -7.0}));
    const auto click = model.do_action(switch_path, 0);
    ASSERT_TRUE(click);
    EXPECT_EQ(*click, (AccessRequest{k_switch, AccessAction::Click, 0.0}));

    // The slider accepts -12 to 0, so 0.5 and -12.5 each lie half a unit outside one end. The
    // switch row uses a harmless number to show that NotSettable depends on the widget, and the
    // root row shows that the root does not count as a widget here.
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
    // The switch has one action, so 1 is just past the end and -1 just before the start. The
    // slider has none, so even index 0 is refused.
    for (const auto& [path, index, error] :
         {std::tuple{switch_path, 1, "NoSuchAction(1)"}, std::tuple{switch_path, -1, "NoSuchAction(-1)"},
          std::tuple{slider_path, 0, "NoSuchAction(0)"}}) {
        const auto r = model.do_action(path, index);
        ASSERT_FALSE(r) << error;
        EXPECT_EQ(to_string(r.error()), error);
    }
}

TEST(AtspiModelTest, ChangesBecomeEvents) {
    const std::string slider_path = Model::path_of(k_slider), switch_path = Model::path_of(k_switch);
    const std::string root(k_root_path);
    Model model("Kelvane");
    // Starting from an empty model, new widgets are announced only as children with their index;
    // their names and states get no events of their own.
    EXPECT_EQ(model.update({{slider(0.0), toggle(true)}, true}),
              (std::vector<Event>{object(root, "ChildrenChanged", "add", 0, ChildPath{slider_path}),
                                  object(root, "ChildrenChanged", "add", 1, ChildPath{switch_path})}));

    AccessRecord same = slider(0.0);
    same.event = AccessEvent::Clicked;  // a frame's event is no state
    EXPECT_TRUE(model.update({{same, toggle(true)}, true}).empty());

    // The value and name move; the focus passes from nobody to the switch,
    // which is bypassed in the same frame.
    EXPECT_EQ(model.update({{slider(-7.0), toggle(false, true)}, true}),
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
    // Label and value stay as in the last frame, so the description is the only property event
    // expected.
    described.help = "Other help";
    // Both widgets lose showing and visible though their records say nothing about the window. The
    // switch's lost focus brings a state change but no focus event.
    EXPECT_EQ(model.update({{described, toggle(false)}, false}),
              (std::vector<Event>{
                  object(slider_path, "PropertyChange", "accessible-description", 0, std::string("Other help")),
                  object(slider_path, "StateChanged", "showing", 0),
                  object(slider_path, "StateChanged", "visible", 0),
                  object(switch_path, "StateChanged", "showing", 0),
                  object(switch_path, "StateChanged", "visible", 0),
                  object(switch_path, "StateChanged", "focused", 0),
              }));

    // The slider is removed at its old index 0. The switch moves from index 1 to 0 without an
    // event, since it is matched by id and is otherwise unchanged.
    EXPECT_EQ(model.update({{toggle(false)}, false}),
              (std::vector<Event>{object(root, "ChildrenChanged", "remove", 0, ChildPath{slider_path})}));
    // The path that worked in earlier frames now finds nothing, because lookups see only the
    // latest snapshot.
    EXPECT_EQ(model.find(slider_path), nullptr);
}

}  // namespace
}  // namespace talvo::gui::atspi

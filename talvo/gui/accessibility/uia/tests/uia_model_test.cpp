/*
 * Checks the UI Automation model without a window or any COM object, by feeding it hand-built
 * frames of widget records and reading back what a client would be told. Small builders make the
 * records and a model that has taken one frame; the tests then query properties, patterns, hit
 * tests, navigation and requests on it. The last test instead sends a row of frames through one
 * model, since notices come from the difference between a frame and the one before it. Its steps
 * therefore depend on their order, while the other tests build fresh models.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "talvo/gui/accessibility/uia/uia_model.hpp"

namespace talvo::gui::uia {
namespace {

const WidgetId k_register = WidgetId::from("register");
const WidgetId k_power = WidgetId::from("power");
const WidgetId k_contrast = WidgetId::from("contrast");
const WidgetId k_motion = WidgetId::from("motion");
// An id that no editor record holds, so lookups for it fail. It is given as a raw number so that
// its text form in the error messages, w00000000000000ab, can be written down in the tests. The
// last test does give it a record, for a widget that appears later.
const WidgetId k_gone{0xab};

// The label is derived from the value, so a frame that moves the register changes two announced
// properties, the name and the range value. Value and range are both set, which is what makes the
// record support the range-value pattern.
AccessRecord register_record(double value, bool focused = false) {
    AccessRecord r;
    r.id = k_register;
    r.rect = {{100, 50}, {400, 90}};
    r.info.role = AccessRole::Slider;
    // The cast drops any fraction, and it also turns −0.0 into a plain 0, so the label never reads
    // "-0 st".
    r.info.label = "Kelvane on: " + std::to_string(int(value)) + " st";
    r.info.value = value;
    r.info.range = AccessRange{-12.0, 0.0, 1.0};
    r.info.actions = AccessAction::SetValue | AccessAction::Focus;
    r.focusable = true;
    r.focused = focused;
    r.help = "Click or drag a step";
    return r;
}

// Setting the selected state gives the record the toggle pattern, even when the state is off. No
// value or range is set, so the same record has no range-value pattern.
AccessRecord switch_record(WidgetId id, std::string label, bool on, Rect rect, bool focused = false) {
    AccessRecord r;
    r.id = id;
    r.rect = rect;
    r.info.role = AccessRole::CheckBox;
    r.info.label = std::move(label);
    r.info.selected = on;
    r.info.actions = AccessAction::Click | AccessAction::Focus;
    r.focusable = true;
    r.focused = focused;
    return r;
}

// Both label and help text follow the state. Switching the power off therefore changes three
// announced properties at once: name, help text and toggle state.
AccessRecord power_record(bool on, bool focused = false) {
    AccessRecord r = switch_record(k_power, on ? "Kelvane power on" : "Kelvane power bypassed", on,
                                   {{450, 300}, {520, 380}}, focused);
    r.help = on ? "Power: ON" : "Power: BYPASS";
    return r;
}

// The order matters: tests reach into the result by index (0 register, 1 power, 2 contrast, 3
// motion), and navigation and hit testing follow it too.
std::vector<AccessRecord> editor_records(double value = -3.0, bool power = true) {
    return {register_record(value), power_record(power),
            switch_record(k_contrast, "High contrast", false, {{20, 560}, {40, 580}}),
            switch_record(k_motion, "Reduced motion", true, {{60, 560}, {80, 580}})};
}

// Gives the model its first frame and drops the notices of that update, so the caller starts from
// a settled state.
Model model_with(std::vector<AccessRecord> records, bool showing = true, float pixels_per_point = 1.0f) {
    Model model("Kelvane");
    model.update({std::move(records), showing, pixels_per_point});
    return model;
}

// A missing id fails the test without stopping it, and an empty value is returned instead of going
// through the null pointer. The origin matters to the bounding rectangle alone, so other queries
// leave it at zero.
PropertyValue property(const Model& model, WidgetId id, Property p, ScreenRect origin = {}) {
    const AccessRecord* r = model.find(id);
    EXPECT_NE(r, nullptr);
    return r ? model.property(*r, p, origin) : PropertyValue{};
}

TEST(UiaModelTest, EachWidgetIsAnElementWithTheRecordsPropertiesAndPatterns) {
    const Model model = model_with(editor_records());
    const struct {
        WidgetId id;
        ControlType type;
        std::string localized;
        std::string name;
        // Held as a property value and not as a string, so that a case can expect "no property",
        // which differs from an empty text.
        PropertyValue help;
        bool range_value;
        PropertyValue toggle_state;
    } cases[] = {
        {k_register, ControlType::Slider, "slider", "Kelvane on: -3 st", std::string("Click or drag a step"), true, {}},
        {k_power, ControlType::Button, "button", "Kelvane power on", std::string("Power: ON"), false, std::int32_t(1)},
        {k_contrast, ControlType::Button, "button", "High contrast", {}, false, std::int32_t(0)},
        {k_motion, ControlType::Button, "button", "Reduced motion", {}, false, std::int32_t(1)},
    };
    // Each widget in the table has exactly one of the two patterns, so one flag gives the expected
    // answer for both: what has a range value has no toggle, and the reverse.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(property(model, c.id, Property::ControlType), PropertyValue(std::int32_t(c.type)));
        EXPECT_EQ(property(model, c.id, Property::LocalizedControlType), PropertyValue(c.localized));
        EXPECT_EQ(property(model, c.id, Property::Name), PropertyValue(c.name));
        EXPECT_EQ(property(model, c.id, Property::HelpText), c.help) << "no help text is no property";
        EXPECT_EQ(property(model, c.id, Property::IsEnabled), PropertyValue(true));
        EXPECT_EQ(property(model, c.id, Property::IsKeyboardFocusable), PropertyValue(true));
        EXPECT_EQ(property(model, c.id, Property::HasKeyboardFocus), PropertyValue(false));
        EXPECT_EQ(property(model, c.id, Property::IsOffscreen), PropertyValue(false));
        EXPECT_EQ(property(model, c.id, Property::IsRangeValuePatternAvailable), PropertyValue(c.range_value));
        // A client can learn about a pattern through the availability property or by asking for
        // the pattern itself. Both answers are checked, since they must agree.
        EXPECT_EQ(Model::supports(*model.find(c.id), Pattern::RangeValue), c.range_value);
        EXPECT_EQ(property(model, c.id, Property::IsTogglePatternAvailable), PropertyValue(!c.range_value));
        EXPECT_EQ(Model::supports(*model.find(c.id), Pattern::Toggle), !c.range_value);
        EXPECT_EQ(property(model, c.id, Property::ToggleToggleState), c.toggle_state);
    }

    const RangeValue range = *Model::range_value(*model.find(k_register));
    EXPECT_EQ(range.value, -3.0);
    EXPECT_EQ(range.minimum, -12.0);
    EXPECT_EQ(range.maximum, 0.0);
    EXPECT_EQ(range.small_change, 1.0);
    // The record has a single step, 1.0, which serves as both the small and the large change.
    EXPECT_EQ(range.large_change, 1.0);
    EXPECT_FALSE(range.read_only);
    EXPECT_EQ(property(model, k_register, Property::RangeValueValue), PropertyValue(-3.0));
    EXPECT_EQ(property(model, k_register, Property::RangeValueSmallChange), PropertyValue(1.0));
    EXPECT_EQ(property(model, k_register, Property::RangeValueIsReadOnly), PropertyValue(false));
    // For a pattern the record lacks, the answer is an empty optional, and the matching property
    // is an empty value. A zero would look like a real position, as 0 lies within the register's
    // range.
    EXPECT_FALSE(Model::range_value(*model.find(k_power)));
    EXPECT_EQ(property(model, k_power, Property::RangeValueValue), PropertyValue{});
    EXPECT_FALSE(Model::toggle_state(*model.find(k_register)));
    // The register at unison holds −0; it is told as 0.
    const Model unison = model_with(editor_records(-0.0));
    // The sign bit is tested because −0.0 == 0.0 holds, so an equality check would pass with
    // either zero.
    EXPECT_FALSE(std::signbit(Model::range_value(*unison.find(k_register))->value));

    // The root is the window: a pane named after the application.
    EXPECT_EQ(model.root_property(Property::Name), PropertyValue(std::string("Kelvane")));
    EXPECT_EQ(model.root_property(Property::ControlType), PropertyValue(std::int32_t(ControlType::Pane)));
    // The root has no help text, so it answers with an empty value, just as a widget without help
    // does.
    EXPECT_EQ(model.root_property(Property::HelpText), PropertyValue{});
}

// Covers the two coordinate systems in use: bounding rectangles are on the screen and include the
// window's origin, while hit tests take pixels relative to the client area.
TEST(UiaModelTest, RectanglesAreScreenPixelsAndAHiddenWindowHasNone) {
    // Just the left and top are used, as the client area's position on the screen in pixels. The
    // zero width and height have no effect.
    const ScreenRect origin{1000, 200, 0, 0};
    const Model scaled = model_with(editor_records(), true, 1.5f);
    // At 1.5 pixels per point the left edge is 1000 + 100 * 1.5 = 1150 and the top 200 + 50 * 1.5
    // = 275. The size is 300 * 1.5 = 450 by 40 * 1.5 = 60. The origin is already in pixels and is
    // not scaled.
    EXPECT_EQ(property(scaled, k_register, Property::BoundingRectangle, origin),
              PropertyValue(ScreenRect{1150, 275, 450, 60}));
    // No origin is added here. The scaled register spans 150 to 600 across and 75 to 135 down, so
    // (160, 80) is inside and (599, 134), tested next, is the last whole pixel in it.
    EXPECT_EQ(scaled.widget_at(160, 80), k_register);
    EXPECT_EQ(scaled.widget_at(150 + 449, 75 + 59), k_register);
    EXPECT_EQ(scaled.widget_at(150 + 450, 80), std::nullopt) << "right edge is outside";
    // The power switch begins at 450 * 1.5 = 675 across and 300 * 1.5 = 450 down, so this point
    // hits it once the scale is applied. In unscaled points it would miss.
    EXPECT_EQ(scaled.widget_at(700, 500), k_power);
    EXPECT_EQ(scaled.widget_at(5, 5), std::nullopt);

    // Overlapping widgets: the last drawn lies on top.
    std::vector<AccessRecord> stacked = editor_records();
    // Puts the motion switch, last in the frame, exactly over the power switch, so both contain
    // the point (460, 310) and the order alone decides.
    stacked[3].rect = stacked[1].rect;
    EXPECT_EQ(model_with(stacked).widget_at(460, 310), k_motion);

    const Model hidden = model_with(editor_records(), false);
    // A hidden window yields an all-zero rectangle and not one placed at the origin, so the left
    // and top of 1000 and 200 must not show up here.
    EXPECT_EQ(property(hidden, k_register, Property::BoundingRectangle, origin), PropertyValue(ScreenRect{}));
    EXPECT_EQ(property(hidden, k_register, Property::IsOffscreen), PropertyValue(true));
    EXPECT_EQ(hidden.root_property(Property::IsOffscreen), PropertyValue(true));
}

// The tree has two levels: the root, written as an empty Element, and the widgets below it in
// record order. Focus lookup and runtime ids are checked here as well.
TEST(UiaModelTest, NavigationWalksTheWidgetsInFrameOrder) {
    const Model model = model_with(editor_records());
    using D = Direction;
    // Beside the plain steps, the table holds the ends: the root has no parent or sibling, the
    // first and last widgets have no neighbour beyond them, a widget has no children, and an
    // unknown id leads nowhere, not even to the root.
    const struct {
        Element from;
        Direction direction;
        std::optional<Element> to;
    } cases[] = {
        {Element{}, D::FirstChild, Element{k_register}},
        {Element{}, D::LastChild, Element{k_motion}},
        {Element{}, D::Parent, std::nullopt},
        {Element{}, D::NextSibling, std::nullopt},
        {k_register, D::Parent, Element{}},
        {k_register, D::NextSibling, Element{k_power}},
        {k_register, D::PreviousSibling, std::nullopt},
        {k_contrast, D::PreviousSibling, Element{k_power}},
        {k_motion, D::NextSibling, std::nullopt},
        {k_power, D::FirstChild, std::nullopt},
        {k_gone, D::Parent, std::nullopt},
        {k_gone, D::NextSibling, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.direction));
        EXPECT_EQ(model.navigate(c.from, c.direction), c.to);
    }
    // With no widgets the root has no first child, so the model must not touch the front of an
    // empty list.
    EXPECT_EQ(model_with({}).navigate(Element{}, D::FirstChild), std::nullopt);
    EXPECT_EQ(model.focused(), std::nullopt);
    EXPECT_EQ(model_with({register_record(0), power_record(true, true)}).focused(), k_power);

    const auto id = Model::runtime_id(WidgetId{0x0123456789abcdefull});
    // The 64-bit id is split into its low half and then its high half, after the leading 3. The
    // low half 0x89abcdef does not fit a positive 32-bit integer and becomes −1985229329, which
    // keeps all its bits.
    EXPECT_EQ(id, (std::array<std::int32_t, 3>{3, std::int32_t(0x89abcdefu), 0x01234567}));
    EXPECT_NE(Model::runtime_id(k_register), Model::runtime_id(k_power));
}

// Asking changes nothing in the model: it returns a request or an error. That is why the same
// constant model can be asked again and again here with the same outcome.
TEST(UiaModelTest, ValueSetsTogglesAndFocusBecomeRequestsOrClearErrors) {
    const Model model = model_with(editor_records());
    EXPECT_EQ(model.set_value(k_register, -7.0), (AccessRequest{k_register, AccessAction::SetValue, -7.0}));
    // Both ends of the range, −12 and 0, are allowed values.
    EXPECT_EQ(model.set_value(k_register, -12.0), (AccessRequest{k_register, AccessAction::SetValue, -12.0}));
    EXPECT_EQ(model.set_value(k_register, 0.0), (AccessRequest{k_register, AccessAction::SetValue, 0.0}));
    EXPECT_EQ(model.toggle(k_power), (AccessRequest{k_power, AccessAction::Click, 0.0}));
    EXPECT_EQ(model.toggle(k_motion), (AccessRequest{k_motion, AccessAction::Click, 0.0}));
    EXPECT_EQ(model.focus(k_contrast), (AccessRequest{k_contrast, AccessAction::Focus, 0.0}));

    // Each record is spoiled in one respect, so that each refusal below has one cause that can be
    // told from the others.
    std::vector<AccessRecord> odd = editor_records();
    odd[0].info.actions = std::uint32_t(AccessAction::Focus);  // a register that cannot be set
    odd[1].info.enabled = false;
    odd[2].focusable = false;
    odd[3].info.actions = std::uint32_t(AccessAction::Focus);  // a switch that cannot be clicked
    const Model refusing = model_with(odd);
    // This register still offers SetValue and is merely disabled, which separates "not enabled"
    // from "read only".
    std::vector<AccessRecord> off = editor_records();
    off[0].info.enabled = false;
    const Model disabled_register = model_with(off);
    // Read-only is derived from the missing SetValue action; the record has no separate flag for
    // it.
    EXPECT_EQ(property(refusing, k_register, Property::RangeValueIsReadOnly), PropertyValue(true));

    // The requests run while the table is being built, so the loop below just compares results.
    // Errors are compared as text, which checks the kind and its detail together: the value for a
    // range error, the id for a missing element, the label for most others.
    const struct {
        std::string what;
        std::expected<AccessRequest, RequestError> result;
        std::string error;
    } refused[] = {
        {"above the range", model.set_value(k_register, 0.5), "OutOfRange(0.5)"},
        {"below the range", model.set_value(k_register, -12.5), "OutOfRange(-12.5)"},
        {"not a number", model.set_value(k_register, std::nan("")), "NotANumber(nan)"},
        {"infinite", model.set_value(k_register, -INFINITY), "OutOfRange(-inf)"},
        {"a switch has no value", model.set_value(k_power, -1.0), "NotSupported(Kelvane power on)"},
        {"a register is no switch", model.toggle(k_register), "NotSupported(Kelvane on: -3 st)"},
        {"gone", model.set_value(k_gone, -1.0), "ElementNotAvailable(w00000000000000ab)"},
        {"read only", refusing.set_value(k_register, -1.0), "ReadOnly(Kelvane on: -3 st)"},
        {"disabled", refusing.toggle(k_power), "NotEnabled(Kelvane power on)"},
        {"disabled value set", disabled_register.set_value(k_register, -7.0), "NotEnabled(Kelvane on: -3 st)"},
        {"disabled focus", refusing.focus(k_power), "NotEnabled(Kelvane power on)"},
        {"not focusable", refusing.focus(k_contrast), "NotSupported(High contrast)"},
        {"not clickable", refusing.toggle(k_motion), "NotSupported(Reduced motion)"},
        {"gone toggle", model.toggle(k_gone), "ElementNotAvailable(w00000000000000ab)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // An assertion that ends the test is needed here, because reading the error of a
        // successful result is undefined.
        ASSERT_FALSE(c.result);
        EXPECT_EQ(to_string(c.result.error()), c.error);
    }
}

// One model goes through five frames, and each expectation is the difference from the frame just
// before. Moving or removing a step changes what the later ones should see.
TEST(UiaModelTest, ChangesBecomeNoticesForListeningClients) {
    using K = Notice::Kind;
    Model model("Kelvane");
    // The list is empty also because no record has the focus. A focused record would give a focus
    // notice even in the first frame.
    EXPECT_TRUE(model.update({editor_records(), true}).empty()) << "a first frame changes no known element";

    std::vector<AccessRecord> same = editor_records();
    same[1].event = AccessEvent::Clicked;  // a frame's event is no state
    EXPECT_TRUE(model.update({same, true}).empty());

    // The register moves to -7 and takes the focus; the power goes off.
    std::vector<AccessRecord> next = editor_records(-7.0, false);
    next[0].focused = true;
    // The order is part of the expectation: widgets in frame order, the properties of each in the
    // order of the model's announced list, and the focus notice last.
    EXPECT_EQ(
        model.update({next, true}),
        (std::vector<Notice>{
            {K::PropertyChanged, k_register, Property::Name, std::string("Kelvane on: -3 st"),
             std::string("Kelvane on: -7 st")},
            {K::PropertyChanged, k_register, Property::HasKeyboardFocus, false, true},
            {K::PropertyChanged, k_register, Property::RangeValueValue, -3.0, -7.0},
            {K::PropertyChanged, k_power, Property::Name, std::string("Kelvane power on"),
             std::string("Kelvane power bypassed")},
            {K::PropertyChanged, k_power, Property::HelpText, std::string("Power: ON"), std::string("Power: BYPASS")},
            {K::PropertyChanged, k_power, Property::ToggleToggleState, std::int32_t(1), std::int32_t(0)},
            {K::FocusChanged, k_register, Property::HasKeyboardFocus, {}, {}},
        }));

    // The window hides: every widget goes off screen; the focus stays.
    const std::vector<Notice> hidden = model.update({next, false});
    // Four widgets with one changed property each. The register keeps its focus from the previous
    // frame, so no new focus notice is added.
    ASSERT_EQ(hidden.size(), 4u);
    for (const Notice& n : hidden) {
        EXPECT_EQ(n.property, Property::IsOffscreen);
        EXPECT_EQ(n.new_value, PropertyValue(true));
    }

    // A widget that appears with the focus gets it; one that goes says nothing.
    std::vector<AccessRecord> fewer = {register_record(-7.0), power_record(false)};
    // Reuses the id that was unknown until now, so the model sees a new element. It gets no
    // property notices, as there is no earlier state to compare with, but its focus is announced.
    AccessRecord extra = switch_record(k_gone, "Extra", false, {{0, 0}, {10, 10}}, true);
    fewer.push_back(extra);
    // The contrast and motion switches have left the frame without a notice. The register's record
    // is no longer focused, which is a property change, while its value stays at −7 and is not
    // mentioned.
    EXPECT_EQ(model.update({fewer, false}),
              (std::vector<Notice>{{K::PropertyChanged, k_register, Property::HasKeyboardFocus, true, false},
                                   {K::FocusChanged, k_gone, Property::HasKeyboardFocus, {}, {}}}));
    EXPECT_EQ(to_string(Notice{K::PropertyChanged, WidgetId{0xab}, Property::RangeValueValue, -3.0, -7.0}),
              "PropertyChanged { element: w00000000000000ab, property: RangeValue.Value, old: -3, new: -7 }");
    EXPECT_EQ(to_string(Notice{K::FocusChanged, WidgetId{0xab}, Property::HasKeyboardFocus, {}, {}}),
              "FocusChanged(w00000000000000ab)");
}

}  // namespace
}  // namespace talvo::gui::uia

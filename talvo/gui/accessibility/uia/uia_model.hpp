#pragma once

// The editor as UI Automation sees it, without any COM: a fragment root (the
// editor's window) whose children are the frame's accessibility records, one
// element each. It answers property queries with plain values, offers the
// range-value pattern to widgets with a value and a range and the toggle
// pattern to widgets with a selected state, turns value sets, toggles and
// focus requests into the toolkit's access requests, and compares each new
// frame's records with the last to tell listening clients what changed
// (property changes and focus).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvo/gui/toolkit/accessibility.hpp"

namespace talvo::gui::uia {

// UI Automation's identifiers (the values of the platform's constants).
enum class ControlType : std::int32_t {
    Button = 50000,
    CheckBox = 50002,
    RadioButton = 50013,
    Slider = 50015,
    Text = 50020,
    Group = 50026,
    Pane = 50033,
};

enum class Property : std::int32_t {
    BoundingRectangle = 30001,
    ControlType = 30003,
    LocalizedControlType = 30004,
    Name = 30005,
    HasKeyboardFocus = 30008,
    IsKeyboardFocusable = 30009,
    IsEnabled = 30010,
    HelpText = 30013,
    IsOffscreen = 30022,
    IsRangeValuePatternAvailable = 30033,
    IsTogglePatternAvailable = 30041,
    RangeValueValue = 30047,
    RangeValueIsReadOnly = 30048,
    RangeValueMinimum = 30049,
    RangeValueMaximum = 30050,
    RangeValueLargeChange = 30051,
    RangeValueSmallChange = 30052,
    ToggleToggleState = 30086,
};

std::string_view property_name(Property property);

enum class Pattern : std::int32_t { RangeValue = 10003, Toggle = 10015 };
enum class ToggleState : std::int32_t { Off = 0, On = 1 };

inline constexpr std::int32_t k_focus_changed_event = 20005;
// The first number of a runtime id that UI Automation completes with the
// hosting window's own.
inline constexpr std::int32_t k_append_runtime_id = 3;

// A rectangle in screen pixels.
struct ScreenRect {
    double left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// A property's value; empty when the element does not have the property
// (UI Automation then uses its default).
using PropertyValue = std::variant<std::monostate, bool, std::int32_t, double, std::string, ScreenRect>;
std::string to_string(const PropertyValue& value);

// The editor's records of one frame, whether its window shows, and the
// window's pixels per record unit.
struct Snapshot {
    std::vector<AccessRecord> records;
    bool showing = false;
    float pixels_per_point = 1.0f;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// What listening clients hear after a frame: a property of a widget changed,
// or the keyboard focus moved to a widget.
struct Notice {
    enum class Kind { PropertyChanged, FocusChanged };
    Kind kind = Kind::PropertyChanged;
    WidgetId id;
    Property property = Property::Name;  // PropertyChanged only
    PropertyValue old_value;
    PropertyValue new_value;
    friend bool operator==(const Notice&, const Notice&) = default;
};
std::string to_string(const Notice& notice);

struct RequestError {
    enum class Kind { ElementNotAvailable, NotEnabled, NotSupported, ReadOnly, NotANumber, OutOfRange };
    Kind kind;
    std::string detail;
};
std::string to_string(const RequestError& error);

struct RangeValue {
    double value = 0, minimum = 0, maximum = 0, small_change = 0, large_change = 0;
    bool read_only = true;
};

enum class Direction { Parent, NextSibling, PreviousSibling, FirstChild, LastChild };

// An element of the tree: a widget, or the root (the window) for none.
using Element = std::optional<WidgetId>;

class Model {
public:
    explicit Model(std::string application_name);

    const std::string& application_name() const { return name_; }
    const Snapshot& snapshot() const { return snapshot_; }

    // Takes a frame's records; returns what listening clients hear about.
    std::vector<Notice> update(Snapshot snapshot);

    const AccessRecord* find(WidgetId id) const;
    // The neighbour of an element in `direction`, or nothing when there is
    // none (or `from` is a widget that is gone).
    std::optional<Element> navigate(Element from, Direction direction) const;
    std::optional<WidgetId> focused() const;
    // The topmost widget under a point in window pixels.
    std::optional<WidgetId> widget_at(double x, double y) const;

    static ControlType control_type(const AccessRecord& record);
    static std::string_view localized_control_type(ControlType type);
    static bool supports(const AccessRecord& record, Pattern pattern);
    static std::optional<RangeValue> range_value(const AccessRecord& record);
    static std::optional<ToggleState> toggle_state(const AccessRecord& record);
    static std::array<std::int32_t, 3> runtime_id(WidgetId id);

    // A widget's property; its rectangle is placed with the window's client
    // area at `client_origin` (screen pixels).
    PropertyValue property(const AccessRecord& record, Property property, ScreenRect client_origin) const;
    // The root's property (the window's own properties come from the host).
    PropertyValue root_property(Property property) const;
    ScreenRect screen_rect(const AccessRecord& record, ScreenRect client_origin) const;

    // What a value set, a toggle or a focus request asks the editor to do
    // (`accept_request` decides).
    std::expected<AccessRequest, RequestError> set_value(WidgetId id, double value) const;
    std::expected<AccessRequest, RequestError> toggle(WidgetId id) const;
    std::expected<AccessRequest, RequestError> focus(WidgetId id) const;

private:
    // The toolkit's acceptance rule for a request, told as UI Automation's refusals.
    std::expected<AccessRequest, RequestError> ask(WidgetId id, AccessAction action, double value = 0.0) const;
    static PropertyValue property_of(const AccessRecord& record, Property property, bool showing);

    std::string name_;
    Snapshot snapshot_;
};

}  // namespace talvo::gui::uia

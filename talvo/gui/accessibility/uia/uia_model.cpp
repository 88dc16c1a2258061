/*
 * Turns frames of widget records into what UI Automation clients ask for, without using Windows
 * types. Each update replaces the stored snapshot and returns notices for what differs from the
 * previous one; the other queries read that snapshot and change nothing. Property answers for
 * widgets come from one function that takes a record and the window's visibility, so live queries
 * and the comparison of two frames cannot disagree. Requests from clients are checked against the
 * current record and handed back as a request or an error, and the caller has to carry them out.
 * Their effect shows up in a later snapshot.
 */
#include "talvo/gui/accessibility/uia/uia_model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/text_form.hpp"

namespace talvo::gui::uia {
namespace {

// The actions are a bit mask, so a record can offer several at once.
bool offers(const AccessRecord& record, AccessAction action) {
    return (record.info.actions & std::uint32_t(action)) != 0;
}

// Returns a pointer into the given vector, valid only as long as that vector is unchanged, or null
// if the id is absent. With duplicate ids the first record wins.
const AccessRecord* record_with(const std::vector<AccessRecord>& records, WidgetId id) {
    const auto it = std::find_if(records.begin(), records.end(), [&](const AccessRecord& r) { return r.id == id; });
    return it == records.end() ? nullptr : &*it;
}

// Writes all 16 hex digits, highest first, so the text has a fixed length: 0xab gives fourteen
// zeros, then "a" at shift 4 and "b" at shift 0, after the leading "w".
std::string id_text(WidgetId id) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out = "w";
    for (int shift = 60; shift >= 0; shift -= 4) out += k_digits[(id.value >> shift) & 0xF];
    return out;
}

// The properties whose changes listening clients hear about.
constexpr Property k_announced[] = {
    Property::Name,
    Property::HelpText,
    Property::IsEnabled,
    Property::IsKeyboardFocusable,
    Property::HasKeyboardFocus,
    Property::IsOffscreen,
    Property::RangeValueValue,
    Property::ToggleToggleState,
};

RequestError error(RequestError::Kind kind, std::string detail) { return {kind, std::move(detail)}; }

}  // namespace

// There is no default case, so a compiler can warn when a new property lacks a name. The "?" at
// the end is reached only by a number outside the enum.
std::string_view property_name(Property property) {
    switch (property) {
        case Property::BoundingRectangle: return "BoundingRectangle";
        case Property::ControlType: return "ControlType";
        case Property::LocalizedControlType: return "LocalizedControlType";
        case Property::Name: return "Name";
        case Property::HasKeyboardFocus: return "HasKeyboardFocus";
        case Property::IsKeyboardFocusable: return "IsKeyboardFocusable";
        case Property::IsEnabled: return "IsEnabled";
        case Property::HelpText: return "HelpText";
        case Property::IsOffscreen: return "IsOffscreen";
        case Property::IsRangeValuePatternAvailable: return "IsRangeValuePatternAvailable";
        case Property::IsTogglePatternAvailable: return "IsTogglePatternAvailable";
        case Property::RangeValueValue: return "RangeValue.Value";
        case Property::RangeValueIsReadOnly: return "RangeValue.IsReadOnly";
        case Property::RangeValueMinimum: return "RangeValue.Minimum";
        case Property::RangeValueMaximum: return "RangeValue.Maximum";
        case Property::RangeValueLargeChange: return "RangeValue.LargeChange";
        case Property::RangeValueSmallChange: return "RangeValue.SmallChange";
        case Property::ToggleToggleState: return "Toggle.ToggleState";
    }
    return "?";
}

// Strings are put in quotes so that an empty text, or one that reads "none", can be told from a
// missing value. Booleans and numbers share the last branch.
std::string to_string(const PropertyValue& value) {
    using platform::to_text;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "none";
            else if constexpr (std::is_same_v<T, std::string>)
                return "\"" + v + "\"";
            else if constexpr (std::is_same_v<T, ScreenRect>)
                return platform::text_fields("ScreenRect", {{"left", to_text(v.left)},
                                                            {"top", to_text(v.top)},
                                                            {"width", to_text(v.width)},
                                                            {"height", to_text(v.height)}});
            else
                return to_text(v);
        },
        value);
}

std::string to_string(const Notice& notice) {
    // A focus notice is fully described by its element; its property and values are left out of
    // the text.
    if (notice.kind == Notice::Kind::FocusChanged) return platform::text_single("FocusChanged", id_text(notice.id));
    return platform::text_fields("PropertyChanged", {{"element", id_text(notice.id)},
                                                     {"property", std::string(property_name(notice.property))},
                                                     {"old", to_string(notice.old_value)},
                                                     {"new", to_string(notice.new_value)}});
}

std::string to_string(const RequestError& e) {
    // Stays in place only if the kind is outside the enum, so the text form always has some name.
    const char* name = "RequestError";
    switch (e.kind) {
        case RequestError::Kind::ElementNotAvailable: name = "ElementNotAvailable"; break;
        case RequestError::Kind::NotEnabled: name = "NotEnabled"; break;
        case RequestError::Kind::NotSupported: name = "NotSupported"; break;
        case RequestError::Kind::ReadOnly: name = "ReadOnly"; break;
        case RequestError::Kind::NotANumber: name = "NotANumber"; break;
        case RequestError::Kind::OutOfRange: name = "OutOfRange"; break;
    }
    return platform::text_single(name, e.detail);
}

Model::Model(std::string application_name) : name_(std::move(application_name)) {}

// Takes over the new frame and returns the changes against the one before it. Widgets are matched
// by id, so a mere change of order gives no notice, and a widget that has disappeared gives none
// either, as only the new records are walked.
std::vector<Notice> Model::update(Snapshot snapshot) {
    for (AccessRecord& r : snapshot.records) r.event.reset();  // a frame's event is no state
    // The old snapshot has to live until the end of the loop, because the "before" pointers refer
    // to its records.
    const Snapshot old = std::move(snapshot_);
    snapshot_ = std::move(snapshot);
    std::vector<Notice> out;
    // At most one focus notice is sent per update. If several records gain the focus in one frame,
    // the last of them is reported.
    std::optional<WidgetId> gained_focus;
    for (const AccessRecord& after : snapshot_.records) {
        const AccessRecord* before = record_with(old.records, after.id);
        // This has to come before the skip below: a widget that is new in this frame can have the
        // focus too, and it would otherwise go unannounced. A widget that was already focused is
        // not reported again.
        if (after.focused && !(before && before->focused)) gained_focus = after.id;
        if (!before) continue;
        for (Property p : k_announced) {
            // Each side is read with the visibility of its own frame. Hiding the window thus
            // changes IsOffscreen for each known widget, although the records themselves are the
            // same.
            PropertyValue was = property_of(*before, p, old.showing);
            PropertyValue is = property_of(after, p, snapshot_.showing);
            if (was != is) out.push_back({Notice::Kind::PropertyChanged, after.id, p, std::move(was), std::move(is)});
        }
    }
    // Added after the loop, so a client hears of all property changes before the focus moves.
    if (gained_focus) out.push_back({Notice::Kind::FocusChanged, *gained_focus, Property::HasKeyboardFocus, {}, {}});
    return out;
}

// The pointer refers to the current snapshot, so it must not be kept across an update.
const AccessRecord* Model::find(WidgetId id) const { return record_with(snapshot_.records, id); }

// An empty Element stands for the root, whose children are the records in frame order. An empty
// optional means there is nothing in that direction, so "the root" and "nothing" are different
// answers: a widget's parent is an Element that is itself empty.
std::optional<Element> Model::navigate(Element from, Direction direction) const {
    const std::vector<AccessRecord>& records = snapshot_.records;
    if (!from) {
        // Needed before front() and back(), which are undefined on an empty vector.
        if (records.empty()) return std::nullopt;
        if (direction == Direction::FirstChild) return Element{records.front().id};
        if (direction == Direction::LastChild) return Element{records.back().id};
        return std::nullopt;
    }
    // An iterator is needed here to reach the neighbours, which the pointer from the lookup helper
    // would not offer as directly.
    const auto it = std::find_if(records.begin(), records.end(), [&](const AccessRecord& r) { return r.id == *from; });
    if (it == records.end()) return std::nullopt;
    switch (direction) {
        case Direction::Parent: return Element{};
        case Direction::NextSibling:
            // The end has to be checked first, since the iterator past the last record must not be
            // dereferenced.
            if (std::next(it) == records.end()) return std::nullopt;
            return Element{std::next(it)->id};
        case Direction::PreviousSibling:
            if (it == records.begin()) return std::nullopt;
            return Element{std::prev(it)->id};
        case Direction::FirstChild:
        case Direction::LastChild: return std::nullopt;
    }
    return std::nullopt;
}

// If several records claim the focus, the first in frame order is returned; an empty result means
// that no widget has it.
std::optional<WidgetId> Model::focused() const {
    for (const AccessRecord& r : snapshot_.records)
        if (r.focused) return r.id;
    return std::nullopt;
}

// The point is in pixels relative to the client area, while the records are in points, so the
// edges are scaled and the point is left as it is. Visibility plays no part here: a hidden window
// still gives hits.
std::optional<WidgetId> Model::widget_at(double x, double y) const {
    const double k = snapshot_.pixels_per_point;
    // The last drawn lies on top.
    for (auto it = snapshot_.records.rbegin(); it != snapshot_.records.rend(); ++it) {
        const Rect& r = it->rect;
        // Left and top edges belong to the widget, right and bottom edges do not, so two widgets
        // that touch never both claim a point. With a maximum of 400 points at 1.5, x = 599 is
        // inside and x = 600 is not.
        if (x >= r.min.x * k && x < r.max.x * k && y >= r.min.y * k && y < r.max.y * k) return it->id;
    }
    return std::nullopt;
}

ControlType Model::control_type(const AccessRecord& record) {
    switch (record.info.role) {
        case AccessRole::Button: return ControlType::Button;
        // The toolkit's check boxes are switches that stay down or up: a
        // button with the toggle pattern.
        case AccessRole::CheckBox: return ControlType::Button;
        case AccessRole::Slider: return ControlType::Slider;
        case AccessRole::Label: return ControlType::Text;
        case AccessRole::Group: return ControlType::Group;
        case AccessRole::RadioButton: return ControlType::RadioButton;
    }
    // A role outside the enum is told as a group, a type that promises no interaction.
    return ControlType::Group;
}

std::string_view Model::localized_control_type(ControlType type) {
    switch (type) {
        case ControlType::Button: return "button";
        case ControlType::CheckBox: return "check box";
        case ControlType::RadioButton: return "radio button";
        case ControlType::Slider: return "slider";
        case ControlType::Text: return "text";
        case ControlType::Group: return "group";
        case ControlType::Pane: return "pane";
    }
    return "";
}

bool Model::supports(const AccessRecord& record, Pattern pattern) {
    switch (pattern) {
        // Both parts are required: a value without a range would leave the minimum and maximum
        // with nothing to report.
        case Pattern::RangeValue: return record.info.value.has_value() && record.info.range.has_value();
        case Pattern::Toggle: return record.info.selected.has_value();
    }
    return false;
}

// Empty if the record lacks the pattern. The check also guarantees that the value and range
// dereferenced below are present. Read-only depends on the SetValue action alone, so a disabled
// slider that offers it is not told as read-only; its requests are refused when made.
std::optional<RangeValue> Model::range_value(const AccessRecord& record) {
    if (!supports(record, Pattern::RangeValue)) return std::nullopt;
    const AccessRange& range = *record.info.range;
    // + 0.0: a value of −0 (the register at unison) is told as 0.
    return RangeValue{*record.info.value + 0.0,
                      range.min,
                      range.max,
                      range.step,
                      range.step,
                      !offers(record, AccessAction::SetValue)};
}

// A record's selected state has three forms: absent means it is no switch, and that must not be
// mistaken for off.
std::optional<ToggleState> Model::toggle_state(const AccessRecord& record) {
    if (!record.info.selected) return std::nullopt;
    return *record.info.selected ? ToggleState::On : ToggleState::Off;
}

// Clients identify an element by this array, so it is built from the widget id alone and stays the
// same from frame to frame. The 64-bit id is cut into two 32-bit parts, low then high, and no bits
// are lost.
std::array<std::int32_t, 3> Model::runtime_id(WidgetId id) {
    return {k_append_runtime_id, std::int32_t(std::uint32_t(id.value)), std::int32_t(std::uint32_t(id.value >> 32))};
}

// The origin is already in screen pixels and is added after scaling; its width and height are
// ignored. A left edge of 100 points at a scale of 1.5 with an origin of 1000 gives 1150.
ScreenRect Model::screen_rect(const AccessRecord& record, ScreenRect client_origin) const {
    const double k = snapshot_.pixels_per_point;
    const Rect& r = record.rect;
    return {client_origin.left + double(r.min.x) * k, client_origin.top + double(r.min.y) * k, double(r.width()) * k,
            double(r.height()) * k};
}

// The bounding rectangle is handled here because it depends on the scale and the window's
// position, which a record does not hold. The rest is passed on to the function that update also
// uses.
PropertyValue Model::property(const AccessRecord& record, Property property, ScreenRect client_origin) const {
    if (property == Property::BoundingRectangle) {
        if (!snapshot_.showing) return ScreenRect{};
        return screen_rect(record, client_origin);
    }
    return property_of(record, property, snapshot_.showing);
}

// Visibility comes in as a parameter, and not from the stored snapshot, so that update can ask
// about a record of the previous frame. An empty result means that the element does not have the
// property.
PropertyValue Model::property_of(const AccessRecord& record, Property property, bool showing) {
    const std::optional<RangeValue> range = range_value(record);
    // Picks one field by member pointer, so the numeric range properties share a single check for
    // a missing range.
    const auto from_range = [&](double RangeValue::*field) -> PropertyValue {
        if (!range) return {};
        return (*range).*field;
    };
    switch (property) {
        // Empty because the rectangle cannot be worked out from the record alone; callers who need
        // it go through the member function that takes the origin.
        case Property::BoundingRectangle: return {};
        case Property::ControlType: return std::int32_t(control_type(record));
        case Property::LocalizedControlType: return std::string(localized_control_type(control_type(record)));
        case Property::Name: return record.info.label;
        case Property::HasKeyboardFocus: return record.focused;
        case Property::IsKeyboardFocusable: return record.focusable;
        case Property::IsEnabled: return record.info.enabled;
        case Property::HelpText:
            // An empty help text counts as no property at all, so a client is not offered a blank
            // description.
            if (record.help.empty()) return {};
            return record.help;
        case Property::IsOffscreen: return !showing;
        case Property::IsRangeValuePatternAvailable: return supports(record, Pattern::RangeValue);
        case Property::IsTogglePatternAvailable: return supports(record, Pattern::Toggle);
        case Property::RangeValueValue: return from_range(&RangeValue::value);
        case Property::RangeValueMinimum: return from_range(&RangeValue::minimum);
        case Property::RangeValueMaximum: return from_range(&RangeValue::maximum);
        case Property::RangeValueSmallChange: return from_range(&RangeValue::small_change);
        case Property::RangeValueLargeChange: return from_range(&RangeValue::large_change);
        case Property::RangeValueIsReadOnly:
            if (!range) return {};
            return range->read_only;
        case Property::ToggleToggleState:
            if (const auto state = toggle_state(record)) return std::int32_t(*state);
            return {};
    }
    return {};
}

// The root is no record, so its answers come from the application name and the snapshot's
// visibility. Anything else, the help text for example, is empty.
PropertyValue Model::root_property(Property property) const {
    switch (property) {
        case Property::ControlType: return std::int32_t(ControlType::Pane);
        case Property::LocalizedControlType: return std::string(localized_control_type(ControlType::Pane));
        case Property::Name: return name_;
        case Property::IsOffscreen: return !snapshot_.showing;
        default: return {};
    }
}

// The common path of all client requests. The order of checks decides which error is told: an
// unknown id first, then a missing toggle pattern, then whatever accept_request refuses. The last
// test of a disabled switch, for instance, has the toggle pattern and so gets as far as
// NotEnabled.
std::expected<AccessRequest, RequestError> Model::ask(WidgetId id, AccessAction action, double value) const {
    const AccessRecord* r = find(id);
    if (!r) return std::unexpected(error(RequestError::Kind::ElementNotAvailable, id_text(id)));
    // Only switches have the toggle pattern.
    if (action == AccessAction::Click && !supports(*r, Pattern::Toggle))
        return std::unexpected(error(RequestError::Kind::NotSupported, r->info.label));
    // The decision about enabled state, offered actions and value limits is left to
    // accept_request; the code below only translates its refusals into errors with a detail for
    // the reader.
    auto accepted = accept_request(*r, action, value);
    if (accepted) return *accepted;
    switch (accepted.error()) {
        case AccessRefusal::NotSupported:
            return std::unexpected(error(RequestError::Kind::NotSupported, r->info.label));
        case AccessRefusal::ReadOnly: return std::unexpected(error(RequestError::Kind::ReadOnly, r->info.label));
        case AccessRefusal::NotEnabled: return std::unexpected(error(RequestError::Kind::NotEnabled, r->info.label));
        case AccessRefusal::NotANumber: return std::unexpected(error(RequestError::Kind::NotANumber, "nan"));
        // The detail is the value that was asked for and not the label, so a request for 0.5 on a
        // range from −12 to 0 reads "OutOfRange(0.5)".
        case AccessRefusal::OutOfRange:
            return std::unexpected(error(RequestError::Kind::OutOfRange, platform::to_text(value)));
    }
    // Reached only by a refusal outside the enum, and it still gives the caller an error and never
    // a request.
    return std::unexpected(error(RequestError::Kind::NotSupported, r->info.label));
}

std::expected<AccessRequest, RequestError> Model::set_value(WidgetId id, double value) const {
    return ask(id, AccessAction::SetValue, value);
}

// A toggle is sent as a click, without saying which state is wanted. The new state is known once a
// later snapshot brings it.
std::expected<AccessRequest, RequestError> Model::toggle(WidgetId id) const { return ask(id, AccessAction::Click); }

std::expected<AccessRequest, RequestError> Model::focus(WidgetId id) const { return ask(id, AccessAction::Focus); }

}  // namespace talvo::gui::uia

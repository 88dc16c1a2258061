/*
 * Turns each frame's accessibility records into AT-SPI answers and change events, holding one
 * snapshot as the only changing state. update() swaps in the new snapshot and compares it with the
 * previous one, matching widgets by id. The queries and request builders read the current snapshot
 * and find a widget by recomputing the path of each record's id. set_value() and do_action()
 * change nothing here: they check a request and return an AccessRequest for the caller to pass on,
 * or an error saying why not.
 */
#include "talvo/gui/atspi/atspi_model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/text_form.hpp"

namespace talvo::gui::atspi {
namespace {

constexpr std::string_view k_click_action = "click";

// Splits the state number into a word and a bit: Checkable is 41, so it lands in word 41 / 32 = 1
// at bit 41 % 32 = 9. contains() does the same split and the two must stay in step.
void add(StateSet& set, State state) {
    const auto bit = std::uint32_t(state);
    set[bit / 32] |= 1u << (bit % 32);
}

// The states a listener hears about, with the names AT-SPI gives them.
struct NamedState {
    State state;
    std::string_view name;
};
// The order here is the order of the StateChanged events for one widget. Focused stands last, so
// the separate focus event follows the widget's other state changes. A state left out of this
// table, such as Horizontal, changes without an event.
constexpr NamedState k_announced_states[] = {
    {State::Enabled, "enabled"}, {State::Sensitive, "sensitive"}, {State::Showing, "showing"},
    {State::Visible, "visible"}, {State::Focusable, "focusable"}, {State::Checkable, "checkable"},
    {State::Checked, "checked"}, {State::Focused, "focused"},
};

// The second number of the event body is always 0 here. `member` is kept as a view, so callers
// must pass text that outlives the event, such as a literal; `path` and `detail` are owned by the
// event.
Event object_event(std::string path, std::string_view member, std::string detail, std::int32_t detail1,
                   decltype(Event::data) data = std::int32_t{0}) {
    return {std::move(path), k_object_event_interface, member, std::move(detail), detail1, 0, std::move(data)};
}

// Linear search that returns the first match, or null for an unknown id. The pointer goes into
// `records` and lasts only as long as that vector is left unchanged.
const AccessRecord* record_with(const std::vector<AccessRecord>& records, WidgetId id) {
    const auto it = std::find_if(records.begin(), records.end(), [&](const AccessRecord& r) { return r.id == id; });
    return it == records.end() ? nullptr : &*it;
}

// Events for one widget present before and after.
void compare_widget(const Snapshot& old_snapshot, const Snapshot& new_snapshot, const AccessRecord& before,
                    const AccessRecord& after, std::vector<Event>& out) {
    const std::string path = Model::path_of(after.id);
    if (before.info.label != after.info.label)
        out.push_back(object_event(path, "PropertyChange", "accessible-name", 0, after.info.label));
    if (before.help != after.help)
        out.push_back(object_event(path, "PropertyChange", "accessible-description", 0, after.help));
    // A value that disappears makes no event, since there is no number to send. Adding 0.0 turns a
    // negative zero into plain zero and leaves other values as they are.
    if (after.info.value && before.info.value != after.info.value)
        out.push_back(object_event(path, "PropertyChange", "accessible-value", 0, *after.info.value + 0.0));

    // Each side uses the showing flag of its own snapshot. When the window hides, otherwise
    // unchanged widgets therefore still report showing and visible as lost.
    const StateSet was = Model::states(before, old_snapshot.showing);
    const StateSet is = Model::states(after, new_snapshot.showing);
    for (const NamedState& s : k_announced_states) {
        if (contains(was, s.state) == contains(is, s.state)) continue;
        out.push_back(object_event(path, "StateChanged", std::string(s.name), contains(is, s.state) ? 1 : 0));
        // Gaining focus sends a second event on the focus interface after the StateChanged one.
        // Losing it sends only StateChanged with 0.
        if (s.state == State::Focused && contains(is, s.state))
            out.push_back({path, k_focus_event_interface, "Focus", "", 0, 0, std::int32_t{0}});
    }
}

}  // namespace

bool contains(const StateSet& set, State state) {
    const auto bit = std::uint32_t(state);
    return (set[bit / 32] >> (bit % 32)) & 1u;
}

// Strings are quoted and paths are not, so the two kinds of payload stay distinguishable in the
// printed form.
std::string to_string(const Event& e) {
    using platform::to_text;
    std::string data = std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return "\"" + v + "\"";
            else if constexpr (std::is_same_v<T, ChildPath>)
                return v.path;
            else
                return to_text(v);
        },
        e.data);
    return platform::text_fields("Event", {{"path", e.path},
                                           {"member", std::string(e.interface) + "." + std::string(e.member)},
                                           {"detail", e.detail},
                                           {"detail1", to_text(e.detail1)},
                                           {"data", data}});
}

std::string to_string(const RequestError& error) {
    const char* name = "RequestError";
    switch (error.kind) {
        case RequestError::Kind::UnknownObject: name = "UnknownObject"; break;
        case RequestError::Kind::NotSettable: name = "NotSettable"; break;
        case RequestError::Kind::NotANumber: name = "NotANumber"; break;
        case RequestError::Kind::OutOfRange: name = "OutOfRange"; break;
        case RequestError::Kind::NoSuchAction: name = "NoSuchAction"; break;
    }
    return platform::text_single(name, error.detail);
}

Model::Model(std::string application_name) : name_(std::move(application_name)) {}

// Removals come first, numbered by the old list, then one pass over the new list in order, which
// mixes additions and changes of surviving widgets. The first call compares with an empty snapshot
// and so reports each record as added.
std::vector<Event> Model::update(Snapshot snapshot) {
    for (AccessRecord& r : snapshot.records) r.event.reset();  // a frame's event is no state
    std::vector<Event> out;
    // The old snapshot is moved aside before the new one replaces it, because both must be alive
    // for the comparison. Pointers from find() into the old records must not be used after this.
    const Snapshot old = std::move(snapshot_);
    snapshot_ = std::move(snapshot);

    // Children that went away, last first so that each index is still right.
    for (std::size_t i = old.records.size(); i-- > 0;) {
        if (record_with(snapshot_.records, old.records[i].id)) continue;
        // With old records A, B, C and only B left, this sends remove 2 and then remove 0. The
        // other way round, C would already have moved to index 1 when its removal is told.
        out.push_back(object_event(std::string(k_root_path), "ChildrenChanged", "remove", std::int32_t(i),
                                   ChildPath{path_of(old.records[i].id)}));
    }
    for (std::size_t i = 0; i < snapshot_.records.size(); ++i) {
        const AccessRecord& now = snapshot_.records[i];
        if (const AccessRecord* before = record_with(old.records, now.id))
            compare_widget(old, snapshot_, *before, now, out);
        else
            out.push_back(object_event(std::string(k_root_path), "ChildrenChanged", "add", std::int32_t(i),
                                       ChildPath{path_of(now.id)}));
    }
    return out;
}

std::string Model::path_of(WidgetId id) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string path(k_object_prefix);
    path += "/w";
    // Writes the id as 16 hex digits, highest four bits first, so an id of 0x2a ends in
    // "/w000000000000002a". The fixed width gives different ids different paths, and the "/w"
    // keeps them apart from the root's path.
    for (int shift = 60; shift >= 0; shift -= 4) path += k_digits[(id.value >> shift) & 0xF];
    return path;
}

// Compares whole paths instead of parsing the id back, so a malformed or shortened path simply
// matches nothing. The result is valid until the next update().
const AccessRecord* Model::find(std::string_view path) const {
    for (const AccessRecord& r : snapshot_.records)
        if (path_of(r.id) == path) return &r;
    return nullptr;
}

std::vector<std::string> Model::child_paths() const {
    std::vector<std::string> out;
    std::transform(snapshot_.records.begin(), snapshot_.records.end(), std::back_inserter(out),
                   [](const AccessRecord& r) { return path_of(r.id); });
    return out;
}

std::int32_t Model::index_in_parent(std::string_view path) const {
    for (std::size_t i = 0; i < snapshot_.records.size(); ++i)
        if (path_of(snapshot_.records[i].id) == path) return std::int32_t(i);
    return -1;
}

// The switch has no default case; the return after it covers a value that matches no case.
Role Model::role(const AccessRecord& record) {
    switch (record.info.role) {
        case AccessRole::Button: return Role::PushButton;
        // The toolkit's check boxes are switches that stay down or up.
        case AccessRole::CheckBox: return Role::ToggleButton;
        case AccessRole::Slider: return Role::Slider;
        case AccessRole::Label: return Role::Label;
        case AccessRole::Group: return Role::Panel;
        case AccessRole::RadioButton: return Role::RadioButton;
    }
    return Role::Panel;
}

std::string_view Model::role_name(Role role) {
    switch (role) {
        case Role::CheckBox: return "check box";
        case Role::Label: return "label";
        case Role::Panel: return "panel";
        case Role::PushButton: return "push button";
        case Role::RadioButton: return "radio button";
        case Role::Slider: return "slider";
        case Role::ToggleButton: return "toggle button";
        case Role::Application: return "application";
    }
    return "unknown";
}

// Static and given `showing` explicitly so that compare_widget() can also work out the states of
// the previous frame.
StateSet Model::states(const AccessRecord& record, bool showing) {
    StateSet set{0, 0};
    if (record.info.enabled) {
        add(set, State::Enabled);
        add(set, State::Sensitive);
    }
    if (showing) {
        add(set, State::Showing);
        add(set, State::Visible);
    }
    if (record.focusable) add(set, State::Focusable);
    if (record.focused) add(set, State::Focused);
    // Having a selected value at all makes the widget checkable, even when that value is false;
    // only true adds Checked.
    if (record.info.selected) add(set, State::Checkable);
    if (record.info.selected.value_or(false)) add(set, State::Checked);
    if (record.info.role == AccessRole::Slider) add(set, State::Horizontal);
    return set;
}

std::vector<std::string_view> Model::interfaces(std::string_view path) const {
    if (is_root(path)) return {k_accessible_interface, k_application_interface};
    const AccessRecord* r = find(path);
    if (!r) return {};
    std::vector<std::string_view> out{k_accessible_interface};
    // This asks for a value and a range but not for the SetValue action, so a widget can offer its
    // value for reading while set_value() refuses to change it.
    if (r->info.value && r->info.range) out.push_back(k_value_interface);
    if (r->info.actions & std::uint32_t(AccessAction::Click)) out.push_back(k_action_interface);
    return out;
}

bool Model::offers(std::string_view path, std::string_view interface) const {
    const std::vector<std::string_view> list = interfaces(path);
    return std::find(list.begin(), list.end(), interface) != list.end();
}

// Tests the same Click bit as interfaces(), so the action interface is offered exactly when this
// list has an entry. The list holds at most one, described by the widget's help text.
std::vector<ActionInfo> Model::actions(const AccessRecord& record) const {
    if (!(record.info.actions & std::uint32_t(AccessAction::Click))) return {};
    return {{std::string(k_click_action), record.help}};
}

// The checks run from the widget to the number: unknown path, not settable, NaN, out of range. The
// first that fails decides the error, so a bad number for a widget without a range reports
// NotSettable.
std::expected<AccessRequest, RequestError> Model::set_value(std::string_view path, double value) const {
    const AccessRecord* r = find(path);
    if (!r) return std::unexpected(RequestError{RequestError::Kind::UnknownObject, std::string(path)});
    if (!r->info.range || !(r->info.actions & std::uint32_t(AccessAction::SetValue)))
        return std::unexpected(RequestError{RequestError::Kind::NotSettable, r->info.label});
    // NaN fails both comparisons below and would be reported as OutOfRange if it were not caught
    // first. Both ends of the range are accepted.
    if (std::isnan(value)) return std::unexpected(RequestError{RequestError::Kind::NotANumber, "nan"});
    if (!(value >= r->info.range->min && value <= r->info.range->max))
        return std::unexpected(RequestError{RequestError::Kind::OutOfRange, platform::to_text(value)});
    return AccessRequest{r->id, AccessAction::SetValue, value};
}

std::expected<AccessRequest, RequestError> Model::do_action(std::string_view path, std::int32_t index) const {
    const AccessRecord* r = find(path);
    if (!r) return std::unexpected(RequestError{RequestError::Kind::UnknownObject, std::string(path)});
    // The valid indexes come from actions(), so only 0 can pass, and only for a widget with the
    // Click action.
    if (index < 0 || std::size_t(index) >= actions(*r).size())
        return std::unexpected(RequestError{RequestError::Kind::NoSuchAction, platform::to_text(index)});
    return AccessRequest{r->id, AccessAction::Click, 0.0};
}

}  // namespace talvo::gui::atspi

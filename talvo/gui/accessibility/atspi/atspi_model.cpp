/*
 * Holds the latest snapshot of the editor's records and works out answers, requests and change
 * events from it. `update` swaps in a new snapshot and compares it with the old one by widget id;
 * the queries then read the new one. Object paths are computed from widget ids, not stored, so a
 * widget keeps its path for as long as it keeps its id. Value sets, clicks and focus grabs leave
 * the model untouched: they only yield a request, whose effect shows up with a later snapshot.
 * Before the first `update` there are no widgets, just the root and a frame that does not show.
 */
#include "talvo/gui/accessibility/atspi/atspi_model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/text_form.hpp"

namespace talvo::gui::atspi {
namespace {

constexpr std::string_view k_click_action = "click";

// The number is split into word and bit: Visible (30) is bit 30 of word 0, Checkable (41) is bit 9
// of word 1. A state of 64 or more would index past the two words.
void add(StateSet& set, State state) {
    const auto bit = std::uint32_t(state);
    set[bit / 32] |= 1u << (bit % 32);
}

// The states a listener hears about, with the names AT-SPI gives them.
struct NamedState {
    State state;
    std::string_view name;
};
// Horizontal is left out because it follows from the role alone. The order here is the order of
// the events for one widget.
constexpr NamedState k_announced_states[] = {
    {State::Enabled, "enabled"}, {State::Sensitive, "sensitive"}, {State::Showing, "showing"},
    {State::Visible, "visible"}, {State::Focusable, "focusable"}, {State::Checkable, "checkable"},
    {State::Checked, "checked"}, {State::Focused, "focused"},
};

// `member` is kept as a view inside the event, so pass a literal or other static text; `path` and
// `detail` are owned.
Event object_event(std::string path, std::string_view member, std::string detail, std::int32_t detail1,
                   decltype(Event::data) data = std::int32_t{0}) {
    return {std::move(path), k_object_event_interface, member, std::move(detail), detail1, 0, std::move(data)};
}

// The pointer leads into `records` and holds only while that vector is unchanged.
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
    // A value that disappears sends no event, as there is nothing to report; one that appears
    // does. Adding 0.0 gives a double and turns -0.0 into plain 0.0.
    if (after.info.value && before.info.value != after.info.value)
        out.push_back(object_event(path, "PropertyChange", "accessible-value", 0, *after.info.value + 0.0));

    // Each side is judged with its own snapshot's `showing`. When the window hides, each widget
    // that remains therefore reports "showing" and "visible" going to 0, even if its record is the
    // same.
    const StateSet was = Model::states(before, old_snapshot.showing);
    const StateSet is = Model::states(after, new_snapshot.showing);
    for (const NamedState& s : k_announced_states) {
        if (contains(was, s.state) == contains(is, s.state)) continue;
        out.push_back(object_event(path, "StateChanged", std::string(s.name), contains(is, s.state) ? 1 : 0));
        // Gaining the focus sends a second event on the focus interface, right after the state
        // change; losing it sends the state change only.
        if (s.state == State::Focused && contains(is, s.state))
            out.push_back({path, k_focus_event_interface, "Focus", "", 0, 0, std::int32_t{0}});
    }
}

}  // namespace

// Uses the same split into word and bit as `add`.
bool contains(const StateSet& set, State state) {
    const auto bit = std::uint32_t(state);
    return (set[bit / 32] >> (bit % 32)) & 1u;
}

std::string to_string(const Event& e) {
    using platform::to_text;
    // The branches are `if constexpr` so that `to_text` is instantiated only for the numeric
    // alternatives, not for ChildPath.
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
    // Without a default case a compiler can warn when a new kind lacks a name; the initial text
    // covers values outside the enumeration.
    switch (error.kind) {
        case RequestError::Kind::UnknownObject: name = "UnknownObject"; break;
        case RequestError::Kind::NotSettable: name = "NotSettable"; break;
        case RequestError::Kind::NotANumber: name = "NotANumber"; break;
        case RequestError::Kind::OutOfRange: name = "OutOfRange"; break;
        case RequestError::Kind::NoSuchAction: name = "NoSuchAction"; break;
        case RequestError::Kind::NotEnabled: name = "NotEnabled"; break;
        case RequestError::Kind::NotFocusable: name = "NotFocusable"; break;
    }
    return platform::text_single(name, error.detail);
}

Model::Model(std::string application_name) : name_(std::move(application_name)) {}

// Events come in a fixed order: the frame's visibility, removals, then additions and changes in
// the new record order. On the first call the old list is empty, so each record is announced as an
// added child.
std::vector<Event> Model::update(Snapshot snapshot) {
    for (AccessRecord& r : snapshot.records) r.event.reset();  // a frame's event is no state
    std::vector<Event> out;
    // The old snapshot is moved to a local that lives to the end of the function, because the
    // comparisons below point into its records.
    const Snapshot old = std::move(snapshot_);
    snapshot_ = std::move(snapshot);

    // The frame shows while the window does.
    if (old.showing != snapshot_.showing)
        for (std::string_view name : {"showing", "visible"})
            out.push_back(
                object_event(std::string(k_frame_path), "StateChanged", std::string(name), snapshot_.showing ? 1 : 0));

    // Children that went away, last first so that each index is still right.
    for (std::size_t i = old.records.size(); i-- > 0;) {
        // Going from A, B, C to A, D reports C removed at 2, then B removed at 1. Forward order
        // would name B at 1 and then C at 2, where a listener that had already dropped B would
        // find nothing.
        if (record_with(snapshot_.records, old.records[i].id)) continue;
        out.push_back(object_event(std::string(k_frame_path), "ChildrenChanged", "remove", std::int32_t(i),
                                   ChildPath{path_of(old.records[i].id)}));
    }
    // Ascending order keeps the added indexes right as well: from A to B, A, C, the listener
    // inserts B at 0 and then C at 2.
    for (std::size_t i = 0; i < snapshot_.records.size(); ++i) {
        const AccessRecord& now = snapshot_.records[i];
        if (const AccessRecord* before = record_with(old.records, now.id))
            compare_widget(old, snapshot_, *before, now, out);
        else
            out.push_back(object_event(std::string(k_frame_path), "ChildrenChanged", "add", std::int32_t(i),
                                       ChildPath{path_of(now.id)}));
    }
    return out;
}

// Writes the id as 16 hex digits, highest first and zero padded, so 0x2a ends in
// "/w000000000000002a". The fixed length makes paths unique per id, and the "w" with its digits
// keeps them apart from the root and the frame.
std::string Model::path_of(WidgetId id) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string path(k_object_prefix);
    path += "/w";
    for (int shift = 60; shift >= 0; shift -= 4) path += k_digits[(id.value >> shift) & 0xF];
    return path;
}

// Compares computed paths instead of parsing the given one, so malformed text or upper-case digits
// simply match nothing. The pointer is valid until the next `update`.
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

std::vector<std::string> Model::children(std::string_view path) const {
    if (is_root(path)) return {std::string(k_frame_path)};
    if (is_frame(path)) return child_paths();
    return {};
}

std::string_view Model::parent(std::string_view path) const {
    if (is_frame(path)) return k_root_path;
    if (find(path)) return k_frame_path;
    return {};
}

std::int32_t Model::index_in_parent(std::string_view path) const {
    // The frame is the root's only child.
    if (is_frame(path)) return 0;
    for (std::size_t i = 0; i < snapshot_.records.size(); ++i)
        if (path_of(snapshot_.records[i].id) == path) return std::int32_t(i);
    return -1;
}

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
    // A role without a case above is presented as a plain container.
    return Role::Panel;
}

Role Model::role(std::string_view path) const {
    if (is_frame(path)) return Role::Frame;
    if (const AccessRecord* r = find(path)) return role(*r);
    return Role::Application;
}

std::string_view Model::role_name(Role role) {
    switch (role) {
        case Role::CheckBox: return "check box";
        case Role::Frame: return "frame";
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

// `showing` is a parameter so that `compare_widget` can judge old records by the old window state,
// at a time when `snapshot_` already holds the new one.
StateSet Model::states(const AccessRecord& record, bool showing) {
    StateSet set{0, 0};
    // The toolkit has one enabled flag where AT-SPI has two states, so both are set together.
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
    // This tests whether `selected` is present, not its value. Absent gives neither state, false
    // gives Checkable alone, and true gives Checkable and Checked.
    if (record.info.selected) add(set, State::Checkable);
    if (record.info.selected.value_or(false)) add(set, State::Checked);
    if (record.info.role == AccessRole::Slider) add(set, State::Horizontal);
    return set;
}

StateSet Model::states(std::string_view path) const {
    if (const AccessRecord* r = find(path)) return states(*r);
    StateSet set{0, 0};
    // The root has no states, and shares this empty set with unknown paths.
    if (!is_frame(path)) return set;
    add(set, State::Enabled);
    add(set, State::Sensitive);
    if (snapshot_.showing) {
        add(set, State::Showing);
        add(set, State::Visible);
    }
    return set;
}

std::string Model::name(std::string_view path) const {
    if (const AccessRecord* r = find(path)) return r->info.label;
    // The root and the frame share this name, and an unknown path gets it too.
    return name_;
}

std::string Model::description(std::string_view path) const {
    if (const AccessRecord* r = find(path)) return r->help;
    return {};
}

std::optional<Extents> Model::extents(std::string_view path, std::uint32_t coord_type) const {
    // The raw number is checked before it is cast. One comparison is enough, as the types run from
    // 0 to 2 without gaps and the number is unsigned.
    if (coord_type > std::uint32_t(CoordType::Parent)) return std::nullopt;
    const Placement& place = snapshot_.placement;
    // In pixels of the editor's window first.
    Extents e;
    if (is_frame(path)) {
        // The placement's size is already in pixels, unlike the widgets' rectangles, which still
        // need scaling.
        e = {0, 0, place.width, place.height};
    } else if (const AccessRecord* r = find(path)) {
        const double k = place.pixels_per_point;
        const auto px = [k](float v) { return std::int32_t(std::lround(double(v) * k)); };
        e = {px(r->rect.min.x), px(r->rect.min.y), 0, 0};
        // The size is the difference of rounded edges, so neighbours that share an edge still
        // meet. At 1.5 pixels per unit, a widget from 1 to 2 spans pixels 2 to 3 and is 1 wide;
        // rounding its width of 1.5 to 2 would overlap the next one, which starts at 3.
        e.width = px(r->rect.max.x) - e.x;
        e.height = px(r->rect.max.y) - e.y;
    } else {
        return std::nullopt;
    }
    // A widget's parent is the frame, whose pixels these are; the frame's
    // is the application, which lies nowhere: the screen stands for it.
    const auto type = CoordType(coord_type);
    const bool frame = is_frame(path);
    // With the editor at (100, 50) on the screen and (10, 20) in its top-level window, a widget at
    // pixel (4, 6) is at (104, 56) for Screen, (14, 26) for Window and (4, 6) for Parent.
    if (type == CoordType::Screen || (type == CoordType::Parent && frame)) {
        e.x += place.screen_x;
        e.y += place.screen_y;
    } else if (type == CoordType::Window) {
        e.x += place.window_x;
        e.y += place.window_y;
    }
    return e;
}

std::optional<bool> Model::contains(std::string_view path, std::int32_t x, std::int32_t y,
                                    std::uint32_t coord_type) const {
    const std::optional<Extents> e = extents(path, coord_type);
    if (!e) return std::nullopt;
    // The sums are made in 64 bits because x plus width could overflow 32. A rectangle at 10 with
    // width 5 holds 10 to 14, and one of zero width holds no point.
    return std::int64_t(x) >= e->x && std::int64_t(x) < std::int64_t(e->x) + e->width && std::int64_t(y) >= e->y &&
           std::int64_t(y) < std::int64_t(e->y) + e->height;
}

std::optional<std::string> Model::child_at_point(std::string_view path, std::int32_t x, std::int32_t y,
                                                 std::uint32_t coord_type) const {
    // Called only to check the path and the type, so that a bad request is told apart from a point
    // with no child under it.
    if (!extents(path, coord_type)) return std::nullopt;
    // Widgets have no children, so for them the answer is empty even when the point lies inside.
    if (!is_frame(path) || !snapshot_.showing) return std::string();
    // A point given relative to the frame's parent (the screen's) is the
    // same point on the screen for its children.
    const std::uint32_t child_type =
        coord_type == std::uint32_t(CoordType::Parent) ? std::uint32_t(CoordType::Screen) : coord_type;
    // The last drawn lies on top.
    for (auto it = snapshot_.records.rbegin(); it != snapshot_.records.rend(); ++it) {
        const std::string child = path_of(it->id);
        if (contains(child, x, y, child_type).value_or(false)) return child;
    }
    return std::string();
}

std::optional<Layer> Model::layer(std::string_view path) const {
    if (is_frame(path)) return Layer::Window;
    if (find(path)) return Layer::Widget;
    return std::nullopt;
}

std::vector<std::string_view> Model::interfaces(std::string_view path) const {
    if (is_root(path)) return {k_accessible_interface, k_application_interface};
    if (is_frame(path)) return {k_accessible_interface, k_component_interface};
    const AccessRecord* r = find(path);
    if (!r) return {};
    std::vector<std::string_view> out{k_accessible_interface, k_component_interface};
    // Both a value and a range are needed; a widget with only one of them does not offer the Value
    // interface.
    if (r->info.value && r->info.range) out.push_back(k_value_interface);
    if (r->info.actions & std::uint32_t(AccessAction::Click)) out.push_back(k_action_interface);
    return out;
}

bool Model::offers(std::string_view path, std::string_view interface) const {
    const std::vector<std::string_view> list = interfaces(path);
    return std::find(list.begin(), list.end(), interface) != list.end();
}

std::vector<ActionInfo> Model::actions(const AccessRecord& record) const {
    // Click is the only action published, so the list has at most one entry and 0 is the only
    // index that can be valid.
    if (!(record.info.actions & std::uint32_t(AccessAction::Click))) return {};
    return {{std::string(k_click_action), record.help}};
}

namespace {

// The toolkit's refusal, told in AT-SPI's terms.
RequestError refused(AccessRefusal refusal, const AccessRecord& record, double value) {
    // Not supported and read-only become the same error. The attempted value is used only for the
    // out-of-range text, which is why `do_action` can pass 0.0 for a click.
    switch (refusal) {
        case AccessRefusal::NotSupported:
        case AccessRefusal::ReadOnly: return {RequestError::Kind::NotSettable, record.info.label};
        case AccessRefusal::NotEnabled: return {RequestError::Kind::NotEnabled, record.info.label};
        case AccessRefusal::NotANumber: return {RequestError::Kind::NotANumber, "nan"};
        case AccessRefusal::OutOfRange: return {RequestError::Kind::OutOfRange, platform::to_text(value)};
    }
    return {RequestError::Kind::NotSettable, record.info.label};
}

}  // namespace

std::expected<AccessRequest, RequestError> Model::set_value(std::string_view path, double value) const {
    const AccessRecord* r = find(path);
    if (!r) return std::unexpected(RequestError{RequestError::Kind::UnknownObject, std::string(path)});
    // Nothing is stored here: queries keep returning the old value until a snapshot brings the new
    // one.
    auto accepted = accept_request(*r, AccessAction::SetValue, value);
    if (!accepted) return std::unexpected(refused(accepted.error(), *r, value));
    return *accepted;
}

std::expected<AccessRequest, RequestError> Model::do_action(std::string_view path, std::int32_t index) const {
    const AccessRecord* r = find(path);
    if (!r) return std::unexpected(RequestError{RequestError::Kind::UnknownObject, std::string(path)});
    // This checks only that the action exists. Whether it can be performed now is left to
    // `accept_request`, whose refusal is translated separately.
    if (index < 0 || std::size_t(index) >= actions(*r).size())
        return std::unexpected(RequestError{RequestError::Kind::NoSuchAction, platform::to_text(index)});
    auto accepted = accept_request(*r, AccessAction::Click);
    if (!accepted) return std::unexpected(refused(accepted.error(), *r, 0.0));
    return *accepted;
}

std::expected<AccessRequest, RequestError> Model::grab_focus(std::string_view path) const {
    const AccessRecord* r = find(path);
    if (!r) {
        // The frame exists but takes no focus, so it gets a different error from an unknown path.
        // The root is not singled out and counts as unknown here.
        if (is_frame(path)) return std::unexpected(RequestError{RequestError::Kind::NotFocusable, std::string(path)});
        return std::unexpected(RequestError{RequestError::Kind::UnknownObject, std::string(path)});
    }
    auto accepted = accept_request(*r, AccessAction::Focus);
    if (accepted) return *accepted;
    // `refused` is not used because it would report an unsupported focus as NotSettable. Here a
    // disabled widget keeps its own error and the other refusals become NotFocusable.
    if (accepted.error() == AccessRefusal::NotEnabled)
        return std::unexpected(RequestError{RequestError::Kind::NotEnabled, r->info.label});
    return std::unexpected(RequestError{RequestError::Kind::NotFocusable, r->info.label});
}

}  // namespace talvo::gui::atspi

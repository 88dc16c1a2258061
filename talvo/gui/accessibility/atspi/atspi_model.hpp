#pragma once

// The editor as AT-SPI 2 sees it, without any D-Bus: an application root
// with one frame (the editor's window) whose children are the frame's
// accessibility records, one object each. It answers what the bus asks
// (roles, states, interfaces, values, actions, and each object's place on
// the screen for the Component interface), turns value sets, actions and
// focus grabs into the toolkit's access requests, and compares each new
// frame's records with the last to tell listeners what changed (state,
// name, description, value, focus, children).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvo/gui/toolkit/accessibility.hpp"

namespace talvo::gui::atspi {

inline constexpr std::string_view k_object_prefix = "/org/a11y/atspi/accessible";
inline constexpr std::string_view k_root_path = "/org/a11y/atspi/accessible/root";
inline constexpr std::string_view k_frame_path = "/org/a11y/atspi/accessible/frame";
// The reference AT-SPI reads as "no object".
inline constexpr std::string_view k_null_path = "/org/a11y/atspi/null";

inline constexpr std::string_view k_accessible_interface = "org.a11y.atspi.Accessible";
inline constexpr std::string_view k_application_interface = "org.a11y.atspi.Application";
inline constexpr std::string_view k_value_interface = "org.a11y.atspi.Value";
inline constexpr std::string_view k_action_interface = "org.a11y.atspi.Action";
inline constexpr std::string_view k_component_interface = "org.a11y.atspi.Component";
inline constexpr std::string_view k_object_event_interface = "org.a11y.atspi.Event.Object";
inline constexpr std::string_view k_focus_event_interface = "org.a11y.atspi.Event.Focus";

// AT-SPI's role numbers (the ones the toolkit's kinds map to).
enum class Role : std::uint32_t {
    CheckBox = 7,
    Frame = 23,
    Label = 29,
    Panel = 39,
    PushButton = 43,
    RadioButton = 44,
    Slider = 51,
    ToggleButton = 62,
    Application = 75,
};

// AT-SPI's state numbers, bit positions in a two-word state set.
enum class State : std::uint32_t {
    Checked = 4,
    Enabled = 8,
    Focusable = 11,
    Focused = 12,
    Horizontal = 14,
    Sensitive = 24,
    Showing = 25,
    Visible = 30,
    Checkable = 41,
};
using StateSet = std::array<std::uint32_t, 2>;
bool contains(const StateSet& set, State state);

// Component's coordinate types: relative to the screen, to the object's
// top-level window, or to its parent.
enum class CoordType : std::uint32_t { Screen = 0, Window = 1, Parent = 2 };
// Component's layers (the ones used here).
enum class Layer : std::uint32_t { Widget = 3, Window = 7 };

// Where the editor's window lies, in pixels: its top-left corner on the
// screen and inside the top-level window that holds it (the host's), its
// size, and its pixels per record unit.
struct Placement {
    std::int32_t screen_x = 0, screen_y = 0;
    std::int32_t window_x = 0, window_y = 0;
    std::int32_t width = 0, height = 0;
    float pixels_per_point = 1.0f;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// The editor's records of one frame, whether its window shows, and where.
struct Snapshot {
    std::vector<AccessRecord> records;
    bool showing = false;
    Placement placement;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// An object's rectangle in whole pixels.
struct Extents {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Extents&, const Extents&) = default;
};

// An object path inside this application (sent as a reference with the
// application's bus name).
struct ChildPath {
    std::string path;
    friend bool operator==(const ChildPath&, const ChildPath&) = default;
};

// One signal to emit: from `path`, on `interface`, named `member`, with
// AT-SPI's event body (detail, two numbers, any data).
struct Event {
    std::string path;
    std::string_view interface;
    std::string_view member;
    std::string detail;
    std::int32_t detail1 = 0;
    std::int32_t detail2 = 0;
    std::variant<std::int32_t, double, std::string, ChildPath> data = std::int32_t{0};
    friend bool operator==(const Event&, const Event&) = default;
};
std::string to_string(const Event& event);

struct RequestError {
    enum class Kind { UnknownObject, NotSettable, NotEnabled, NotANumber, OutOfRange, NoSuchAction, NotFocusable };
    Kind kind;
    std::string detail;
};
std::string to_string(const RequestError& error);

struct ActionInfo {
    std::string name;
    std::string description;
};

class Model {
public:
    explicit Model(std::string application_name);

    const std::string& application_name() const { return name_; }
    bool showing() const { return snapshot_.showing; }

    // Takes a frame's records; returns the events that describe the change.
    std::vector<Event> update(Snapshot snapshot);

    static std::string path_of(WidgetId id);
    static bool is_root(std::string_view path) { return path == k_root_path; }
    static bool is_frame(std::string_view path) { return path == k_frame_path; }
    // The record behind a widget's path; none for the root, the frame or unknown paths.
    const AccessRecord* find(std::string_view path) const;
    bool exists(std::string_view path) const { return is_root(path) || is_frame(path) || find(path) != nullptr; }
    // The widgets' paths (the frame's children).
    std::vector<std::string> child_paths() const;
    // The children of any object: the root has the frame, the frame the widgets.
    std::vector<std::string> children(std::string_view path) const;
    // The parent of the frame (the root) or of a widget (the frame); empty
    // for the root, whose parent is the registry's desktop, and unknown paths.
    std::string_view parent(std::string_view path) const;
    // -1 for the root and unknown paths.
    std::int32_t index_in_parent(std::string_view path) const;

    static Role role(const AccessRecord& record);
    // The role of any object (the application for unknown paths).
    Role role(std::string_view path) const;
    static std::string_view role_name(Role role);
    static StateSet states(const AccessRecord& record, bool showing);
    StateSet states(const AccessRecord& record) const { return states(record, snapshot_.showing); }
    // The states of any object (the frame shows while the window does).
    StateSet states(std::string_view path) const;
    // An object's name and description (the application and the frame are
    // named after the editor).
    std::string name(std::string_view path) const;
    std::string description(std::string_view path) const;

    // Component: an object's rectangle for a coordinate type (given as on
    // the bus); none for the root, unknown paths or coordinate types.
    std::optional<Extents> extents(std::string_view path, std::uint32_t coord_type) const;
    // Whether a point lies in the object (its rectangle's left and top edges
    // included, the right and bottom excluded); none as for `extents`.
    std::optional<bool> contains(std::string_view path, std::int32_t x, std::int32_t y, std::uint32_t coord_type) const;
    // The topmost child of the object under a point: its path, or an empty
    // path when no child is there (or the window does not show); none as
    // for `extents`.
    std::optional<std::string> child_at_point(std::string_view path, std::int32_t x, std::int32_t y,
                                              std::uint32_t coord_type) const;
    // The frame lies in the window layer, the widgets in the widget layer.
    std::optional<Layer> layer(std::string_view path) const;
    // The interfaces the object at `path` offers; empty for unknown paths.
    std::vector<std::string_view> interfaces(std::string_view path) const;
    bool offers(std::string_view path, std::string_view interface) const;
    std::vector<ActionInfo> actions(const AccessRecord& record) const;

    // What a value set or an action asks the editor to do (`accept_request`
    // decides).
    std::expected<AccessRequest, RequestError> set_value(std::string_view path, double value) const;
    std::expected<AccessRequest, RequestError> do_action(std::string_view path, std::int32_t index) const;
    // What a focus grab asks (widgets only: the frame's window is the host's to raise).
    std::expected<AccessRequest, RequestError> grab_focus(std::string_view path) const;

private:
    std::string name_;
    Snapshot snapshot_;
};

}  // namespace talvo::gui::atspi

#pragma once

// The editor as AT-SPI 2 sees it, without any D-Bus: an application root
// whose children are the frame's accessibility records, one object each.
// It answers what the bus asks (roles, states, interfaces, values, actions),
// turns value sets and actions into the toolkit's access requests, and
// compares each new frame's records with the last to tell listeners what
// changed (state, name, description, value, focus, children).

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

inline constexpr std::string_view k_accessible_interface = "org.a11y.atspi.Accessible";
inline constexpr std::string_view k_application_interface = "org.a11y.atspi.Application";
inline constexpr std::string_view k_value_interface = "org.a11y.atspi.Value";
inline constexpr std::string_view k_action_interface = "org.a11y.atspi.Action";
inline constexpr std::string_view k_object_event_interface = "org.a11y.atspi.Event.Object";
inline constexpr std::string_view k_focus_event_interface = "org.a11y.atspi.Event.Focus";

// AT-SPI's role numbers (the ones the toolkit's kinds map to).
enum class Role : std::uint32_t {
    CheckBox = 7,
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

// The editor's records of one frame, and whether its window shows.
struct Snapshot {
    std::vector<AccessRecord> records;
    bool showing = false;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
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
    enum class Kind { UnknownObject, NotSettable, NotANumber, OutOfRange, NoSuchAction };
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
    // The record behind a widget's path; none for the root or unknown paths.
    const AccessRecord* find(std::string_view path) const;
    bool exists(std::string_view path) const { return is_root(path) || find(path) != nullptr; }
    std::vector<std::string> child_paths() const;
    // -1 for the root and unknown paths.
    std::int32_t index_in_parent(std::string_view path) const;

    static Role role(const AccessRecord& record);
    static std::string_view role_name(Role role);
    static StateSet states(const AccessRecord& record, bool showing);
    StateSet states(const AccessRecord& record) const { return states(record, snapshot_.showing); }
    // The interfaces the object at `path` offers; empty for unknown paths.
    std::vector<std::string_view> interfaces(std::string_view path) const;
    bool offers(std::string_view path, std::string_view interface) const;
    std::vector<ActionInfo> actions(const AccessRecord& record) const;

    // What a value set or an action asks the editor to do.
    std::expected<AccessRequest, RequestError> set_value(std::string_view path, double value) const;
    std::expected<AccessRequest, RequestError> do_action(std::string_view path, std::int32_t index) const;

private:
    std::string name_;
    Snapshot snapshot_;
};

}  // namespace talvo::gui::atspi

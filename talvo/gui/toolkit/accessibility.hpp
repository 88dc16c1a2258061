#pragma once

// Per-frame accessibility records: what each interactive widget is (role),
// what it is called, its value and state, and what can be done to it; and an
// inbound queue of action requests from assistive technology.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/geometry.hpp"
#include "talvo/gui/toolkit/widget_id.hpp"

namespace talvo::gui {

enum class AccessRole { Button, CheckBox, Slider, Label, Group, RadioButton };

enum class AccessAction : std::uint32_t {
    Click = 1u << 0,
    Focus = 1u << 1,
    Increment = 1u << 2,
    Decrement = 1u << 3,
    SetValue = 1u << 4,
};
constexpr std::uint32_t operator|(AccessAction a, AccessAction b) { return std::uint32_t(a) | std::uint32_t(b); }
constexpr std::uint32_t operator|(std::uint32_t a, AccessAction b) { return a | std::uint32_t(b); }

struct AccessRange {
    double min = 0.0;
    double max = 1.0;
    double step = 0.0;  // 0: continuous
    friend bool operator==(const AccessRange&, const AccessRange&) = default;
};

struct AccessInfo {
    AccessRole role = AccessRole::Button;
    bool enabled = true;
    std::string label;
    std::optional<double> value;
    std::optional<bool> selected;
    std::optional<AccessRange> range;
    std::uint32_t actions = 0;  // AccessAction bits
    friend bool operator==(const AccessInfo&, const AccessInfo&) = default;
};

// What happened to a widget in this frame, in order of precedence.
enum class AccessEvent { Clicked, DoubleClicked, TripleClicked, FocusGained };

struct AccessRecord {
    WidgetId id;
    Rect rect;
    AccessInfo info;
    std::optional<AccessEvent> event;
    bool focusable = false;
    bool focused = false;  // holds the editor's keyboard focus
    std::string help;      // the widget's tooltip text, empty when it has none
    friend bool operator==(const AccessRecord&, const AccessRecord&) = default;
};

struct AccessRequest {
    WidgetId id;
    AccessAction action = AccessAction::Click;
    double value = 0.0;  // for SetValue
    friend bool operator==(const AccessRequest&, const AccessRequest&) = default;
};

std::string to_string(const AccessRecord& record);

// Why a request from assistive technology is refused.
enum class AccessRefusal {
    NotSupported,  // the widget offers no such action
    ReadOnly,      // it has a value, but the value cannot be set
    NotEnabled,    // the widget is disabled
    NotANumber,    // a value set with NaN
    OutOfRange,    // a value set outside the range
};
std::string_view to_string(AccessRefusal refusal);

// The one rule by which every bridge to assistive technology accepts a
// request for a widget as its last published record describes it: a click
// needs the click action, a focus request a focusable widget, a value set
// a value and range, the set-value action and a number within the range,
// an increment or decrement its action; and a disabled widget takes
// nothing. The checks run in the order of the refusals above.
std::expected<AccessRequest, AccessRefusal> accept_request(const AccessRecord& record, AccessAction action,
                                                           double value = 0.0);

// Requests may arrive from any thread (a screen-reader bridge); the GUI thread
// takes them at the start of each frame.
class AccessRequestQueue {
public:
    void push(const AccessRequest& request);
    std::vector<AccessRequest> take();

private:
    std::mutex mutex_;
    std::vector<AccessRequest> requests_;
};

}  // namespace talvo::gui

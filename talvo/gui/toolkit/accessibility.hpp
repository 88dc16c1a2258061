#pragma once

// Per-frame accessibility records: what each interactive widget is (role),
// what it is called, its value and state, and what can be done to it; and an
// inbound queue of action requests from assistive technology.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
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

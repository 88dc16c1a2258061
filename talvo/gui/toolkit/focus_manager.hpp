#pragma once

// Keyboard focus among the focusable widgets of a frame, in the order they were
// created: Tab and Shift+Tab move forwards and backwards (wrapping), Escape
// clears, a click focuses, and the arrow keys move like Tab unless the focused
// widget holds a focus lock for them.

#include <map>
#include <optional>
#include <vector>

#include "talvo/gui/toolkit/input_events.hpp"
#include "talvo/gui/toolkit/widget_id.hpp"

namespace talvo::gui {

// Keys that stay with the focused widget instead of moving the focus.
struct FocusLock {
    bool horizontal_arrows = false;
    bool vertical_arrows = false;
    friend bool operator==(const FocusLock&, const FocusLock&) = default;
};

class FocusManager {
public:
    std::optional<WidgetId> focused() const { return focused_; }
    bool has_focus(WidgetId id) const { return focused_ == id; }

    // Start of a frame: applies navigation keys against the order of the last
    // frame and removes the keys it used from `keys`. Returns the widget that
    // Enter or Space activated, if any (those keys are removed as well).
    std::optional<WidgetId> begin_frame(std::vector<KeyStroke>& keys);

    // During a frame: a focusable widget announces itself (creation order).
    void announce(WidgetId id) { order_.push_back(id); }
    // The lock holds for the next frame's navigation while the widget has the
    // focus; it must be renewed in every frame the widget wants it. Every
    // widget keeps its own lock, so several locked widgets on one page (the
    // segments of a selector, a rack of knobs) each keep theirs.
    void set_lock(WidgetId id, FocusLock lock) { next_locks_[id] = lock; }
    void request(WidgetId id) { focused_ = id; }
    void clear() { focused_.reset(); }
    // Whether the id gained focus since the previous frame.
    bool gained(WidgetId id) const { return focused_ == id && previous_ != focused_; }

    // End of a frame: a focused widget that no longer exists loses the focus.
    void end_frame();

private:
    std::vector<WidgetId> order_;       // this frame
    std::vector<WidgetId> last_order_;  // previous frame
    std::optional<WidgetId> focused_;
    std::optional<WidgetId> previous_;          // focus at the start of the previous frame
    std::map<WidgetId, FocusLock> locks_;       // renewed in the previous frame
    std::map<WidgetId, FocusLock> next_locks_;  // renewed in this frame
};

}  // namespace talvo::gui

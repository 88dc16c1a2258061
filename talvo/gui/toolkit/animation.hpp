#pragma once

// Animations over time, per widget id: a value moves linearly from where it is
// to a new target over the given time; a time of zero (or less) jumps.

#include <unordered_map>

#include "talvo/gui/toolkit/widget_id.hpp"

namespace talvo::gui {

class Animations {
public:
    // The animated value at `now` for `target`. The first call for an id
    // starts at the target.
    float value(WidgetId id, float target, float seconds, double now);
    // 0 for false and 1 for true, animated like `value`.
    float boolean(WidgetId id, bool on, float seconds, double now) { return value(id, on ? 1.0f : 0.0f, seconds, now); }
    // Whether any animation was still moving at the last `value` call.
    bool any_moving(double now) const;
    void forget(WidgetId id) { states_.erase(id); }

private:
    struct State {
        float from;
        float to;
        double start;
        float seconds;
        float at(double now) const;
    };
    std::unordered_map<WidgetId, State, WidgetIdHash> states_;
};

}  // namespace talvo::gui

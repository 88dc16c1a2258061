/*
 * Keeps one linear transition per widget id and computes its value from the caller's clock, so
 * nothing has to be advanced between frames.
 */
#include "talvo/gui/toolkit/animation.hpp"

#include <cmath>

namespace talvo::gui {

float Animations::State::at(double now) const {
    // The negated comparison also sends a NaN duration to the target.
    if (!(seconds > 0.0f)) return to;
    const double t = (now - start) / double(seconds);
    if (!(t < 1.0)) return to;
    if (!(t > 0.0)) return from;
    return from + (to - from) * float(t);
}

float Animations::value(WidgetId id, float target, float seconds, double now) {
    auto it = states_.find(id);
    if (it == states_.end()) {
        states_.emplace(id, State{target, target, now, 0.0f});
        return target;
    }
    State& s = it->second;
    if (s.to != target) {
        const float current = s.at(now);
        // Restarts from the value shown now, so a reversal does not jump: halfway from 0 to 1, a
        // new target of 0 starts at 0.5.
        s = State{current, target, now, std::isfinite(seconds) ? seconds : 0.0f};
    }
    return s.at(now);
}

bool Animations::any_moving(double now) const {
    for (const auto& [id, s] : states_)
        if (s.seconds > 0.0f && now - s.start < double(s.seconds)) return true;
    return false;
}

}  // namespace talvo::gui

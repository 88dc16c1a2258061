#pragma once

// The life cycle the delay and the reverb share. A unit fed by a send sleeps
// (the rack skips its blocks) while the send rests at 0 and its output has
// fallen silent; it wakes with its histories cleared and every child's glide
// at its target, since nothing a sleeping unit held is heard again. A reset
// clears the histories and sets every glide at rest on the record.
//
// A unit lets SendUnitLife in (friend) and has: `promised_frames_`, the send
// glide `send_`, the silence gate `silence_`, `idle_`, `children_` whose
// elements list their glides in `ramps()`, `clear_histories()` and
// `set_ramps_at_rest(params)`.

#include <cstddef>

#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/params.hpp"

namespace orvel_full_effects_suite {

struct SendUnitLife {
    // Whether the unit runs in this block; `frames` is what it may work
    // ahead on.
    template <typename Unit>
    static bool begin_block(Unit& unit, std::size_t frames) noexcept {
        unit.promised_frames_ = frames;
        if (unit.send_.at_rest_at(0.0f) && unit.silence_.level() == 0.0f) {
            unit.idle_ = true;
            return false;
        }
        if (unit.idle_) {
            unit.clear_histories();
            for (auto& child : unit.children_) {
                for (LinearRamp* ramp : child.ramps()) ramp->snap();
            }
            unit.idle_ = false;
        }
        return true;
    }

    template <typename Unit>
    static void reset(Unit& unit, const FullEffectsParameters& params) noexcept {
        unit.clear_histories();
        unit.set_ramps_at_rest(params);
        unit.silence_.clear();
        unit.idle_ = false;
    }
};

}  // namespace orvel_full_effects_suite

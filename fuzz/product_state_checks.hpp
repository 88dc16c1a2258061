#pragma once

// What every product state a reader accepts holds: scalars in their ranges,
// toggles exactly 0 or 1, and a version 2 state whose controls carry the
// full route's bypass flag on factory 0.

#include <cmath>
#include <cstdlib>

#include "engine/brisko_full/product_state.hpp"

namespace product_state_checks {

inline bool in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

inline void check(const orvel_brisko_full::BriskoFullControlState& s) {
    const bool ranges = in(s.gate, 0, 1) && in(s.drive_db, -6, 15) && in(s.eq_low, 0, 1) && in(s.eq_low_mid, 0, 1) &&
                        in(s.eq_high_mid, 0, 1) && in(s.eq_high, 0, 1) && in(s.eq_contour, 0, 1) &&
                        in(s.presence, 0, 1) && in(s.depth, 0, 1) && in(s.doubler, 0, 1) && in(s.echo, 0, 1) &&
                        in(s.output_db, -24, 12);
    if (!ranges) std::abort();
    for (orvel_brisko_full::BriskoFullScalarControlId id = 0; id <= 16; ++id) {
        const auto x = s.normalized_scalar(id);
        if (id == 9) {
            if (x) std::abort();
            continue;
        }
        if (!x || !in(*x, 0, 1)) std::abort();
        const bool toggle = id == 0 || id == 2 || id == 10 || id == 16;
        if (toggle && *x != 0.0f && *x != 1.0f) std::abort();
    }
}

inline void check(const orvel_brisko_full::BriskoFullControlStateV2& s) {
    check(s.controls);
    if (s.controls.cab_route.bypassed != s.full_cab_route.bypassed) std::abort();
    if (s.controls.cab_route.selection.is_user() || s.controls.cab_route.selection.factory_index() != 0) std::abort();
}

}  // namespace product_state_checks

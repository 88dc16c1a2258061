// Product state envelopes from untrusted bytes: both readers never crash,
// and every state they accept holds scalars in their ranges and toggles
// that are exactly 0 or 1.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/brisko_full/product_state.hpp"

namespace {

using namespace orvel_brisko_full;

bool in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

void check(const BriskoFullControlState& s) {
    const bool ranges = in(s.gate, 0, 1) && in(s.drive_db, -6, 15) && in(s.eq_low, 0, 1) && in(s.eq_low_mid, 0, 1) &&
                        in(s.eq_high_mid, 0, 1) && in(s.eq_high, 0, 1) && in(s.eq_contour, 0, 1) &&
                        in(s.presence, 0, 1) && in(s.depth, 0, 1) && in(s.doubler, 0, 1) && in(s.echo, 0, 1) &&
                        in(s.output_db, -24, 12);
    if (!ranges) std::abort();
    for (BriskoFullScalarControlId id = 0; id <= 16; ++id) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto v1 = decode_brisko_full_control_state_envelope_v1(bytes)) check(*v1);
    if (const auto v2 = decode_brisko_full_control_state_envelope_v2(bytes)) {
        check(v2->controls);
        if (v2->controls.cab_route.bypassed != v2->full_cab_route.bypassed) std::abort();
        if (v2->controls.cab_route.selection.is_user() || v2->controls.cab_route.selection.factory_index() != 0)
            std::abort();
    }
    return 0;
}

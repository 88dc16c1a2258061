#pragma once

// The older stereo transposer of the pitch engine and the factories of its
// latency-matched pass-through.

#include "pitch/transpose/prepared_permanently_disabled_transpose.hpp"
#include "pitch/transpose/transpose_spec.hpp"

namespace orvel_transpose {

class PreparedTranspose {
public:
    // A zeroed delay of spec.analysis_frames() and zeroed counters. Cannot fail.
    static PreparedPermanentlyDisabledTranspose prepare_permanently_disabled(const TransposeSpec& spec) {
        return PreparedPermanentlyDisabledTranspose(spec, true);
    }
    // The same pass-through without a delay line: latency 0, still sanitizing
    // and counting, the same refusals.
    static PreparedPermanentlyDisabledTranspose prepare_permanently_disabled_without_delay(
        const TransposeSpec& spec) {
        return PreparedPermanentlyDisabledTranspose(spec, false);
    }
};

}  // namespace orvel_transpose

#pragma once

// A left and a right phase vocoder at the same shift.

#include <cstdint>

#include "pitch/transpose/mono_phase_vocoder.hpp"

namespace orvel_transpose {

struct StereoPitchEngine {
    StereoPitchEngine(const TransposeSpec& spec, Shift shift)
        : left(spec.analysis_frames(), spec.hop_frames(), shift, spec.quality() % 2 == 0),
          right(spec.analysis_frames(), spec.hop_frames(), shift, spec.quality() % 2 == 0) {}

    void reset_to_shift(Shift shift) noexcept {
        left.reset_to_shift(shift);
        right.reset_to_shift(shift);
    }

    MonoPhaseVocoder left;
    MonoPhaseVocoder right;
};

}  // namespace orvel_transpose

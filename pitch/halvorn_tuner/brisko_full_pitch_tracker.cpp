/*
 * Builds a tracker from a bare sample rate; 512 frames and one lane are accepted values, so just
 * the rate can fail.
 */
#include "pitch/halvorn_tuner/brisko_full_pitch_tracker.hpp"

namespace halvorn_tuner {

std::optional<BriskoFullPitchTracker> BriskoFullPitchTracker::prepare(std::uint32_t sample_rate_hz) noexcept {
    const auto spec = orvel_core::AudioSpec::create(sample_rate_hz, 512, 1);
    if (!spec) return std::nullopt;
    return BriskoFullPitchTracker(PreparedHalvornTuner::prepare(*spec));
}

}  // namespace halvorn_tuner

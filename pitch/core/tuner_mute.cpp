/*
 * Fades samples in place: set_muted gives the ramp a new target, and process_block draws one gain
 * from it per sample.
 */
#include "pitch/core/tuner_mute.hpp"

#include <cmath>

namespace orvel_core {

PreparedTunerMute PreparedTunerMute::prepare(const AudioSpec& spec) noexcept {
    return PreparedTunerMute(spec.sample_rate_hz());
}

void PreparedTunerMute::set_muted(bool muted) noexcept {
    if (muted == muted_) return;
    muted_ = muted;
    ramp_.start(muted ? 0.0f : 1.0f, ramp_frames());
}

void PreparedTunerMute::process_block(std::span<float> samples) noexcept {
    for (float& sample : samples) {
        const float x = std::isfinite(sample) ? sample : 0.0f;
        const float gain = ramp_.next();
        // A negative x times 0 would be -0.0, so full silence is written as a literal zero.
        const float y = gain > 0.0f ? x * gain : 0.0f;
        sample = std::isfinite(y) ? y : 0.0f;
    }
}

}  // namespace orvel_core

/*
 * Turns a decibel setting into one gain ramp per channel and carries samples through them. A
 * successful setter call that changes the gain only starts the ramps; the audible change comes as
 * process_planar_in_place steps them through apply. Both ramps start together and step once per
 * frame, so the channels keep the same gain.
 */
#include "effects/amp_chain/output.hpp"

#include <bit>
#include <cmath>

namespace orvel_full_dsp {
namespace {

void apply(orvel_core::LinearGainRamp& ramp, OutputChannelStatistics& statistics, float& sample) noexcept {
    // Stepping comes before the finite check, so a bad sample still uses up its ramp frame and the
    // channels stay aligned.
    ramp.advance();
    const float y = ramp.current() * sample;
    // This must precede the peak and the clip: an infinity would stick as the peak, and a NaN
    // fails both comparisons and would be written out.
    if (!std::isfinite(y)) {
        sample = 0.0f;
        statistics.non_finite.increment();
        return;
    }
    const float magnitude = std::fabs(y);
    if (magnitude > statistics.peak) statistics.peak = magnitude;
    if (y > 1.0f) {
        sample = 1.0f;
        statistics.clipped.increment();
    } else if (y < -1.0f) {
        sample = -1.0f;
        statistics.clipped.increment();
    } else {
        sample = y;
    }
}

}  // namespace

std::expected<PreparedFullOutputSafety, LaneCountError> PreparedFullOutputSafety::prepare(
    const orvel_core::AudioSpec& spec) noexcept {
    if (spec.lanes() != 2) return std::unexpected(LaneCountError{spec.lanes()});
    return PreparedFullOutputSafety(spec.max_block_frames(), spec.sample_rate_hz());
}

std::uint32_t PreparedFullOutputSafety::ramp_frames() const noexcept {
    // A rate of 0 would still give one frame.
    const std::uint32_t frames = ceil_frames(sample_rate_hz_, 20);
    return frames == 0 ? 1u : frames;
}

orvel_effects::SetterResult PreparedFullOutputSafety::try_set_target_db(float db) noexcept {
    const auto valid = FullOutputDb::create(db);
    if (!valid) return setter_result_of(valid.error());
    // Stored before the gain comparison, so target_db() reports the new setting even when the gain
    // rounds to the same bits and no ramp starts.
    target_db_ = valid->get();
    const float gain = std::pow(10.0f, target_db_ / 20.0f);
    if (std::bit_cast<std::uint32_t>(gain) == std::bit_cast<std::uint32_t>(target_gain_)) {
        return orvel_effects::SetterResult::Success;
    }
    target_gain_ = gain;
    const std::uint32_t frames = ramp_frames();
    for (orvel_core::LinearGainRamp& ramp : ramps_) ramp.start(gain, frames);
    return orvel_effects::SetterResult::Success;
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullOutputSafety::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (auto error = orvel_effects::check_planar_lengths(left.size(), right.size(), max_block_frames_)) {
        return std::unexpected(*error);
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        apply(ramps_[0], statistics_[0], left[i]);
        apply(ramps_[1], statistics_[1], right[i]);
    }
    return {};
}

}  // namespace orvel_full_dsp

/*
 * Maps the presence control to a peaking section and runs both channels through it, with shared
 * coefficients but separate states. A new control only sets up a glide; process_planar_in_place
 * advances it once per frame and then filters left and right, so both see the same coefficients.
 */
#include "effects/amp_chain/presence.hpp"

#include <cmath>

#include "effects/amp_chain/designs.hpp"

namespace orvel_full_dsp {

SectionTarget presence_target(std::uint32_t sample_rate_hz, FullPresenceControl control) noexcept {
    // For example, 0.75 gives 8 x 0.75 - 4 = 2 dB.
    const float gain_db = std::fma(control.get(), k_presence_db_per_unit, k_presence_db_at_zero);
    return design_peak(sample_rate_hz, k_presence_frequency_hz, 2.0 * k_presence_q, gain_db);
}

PreparedFullPresence::PreparedFullPresence(const orvel_core::AudioSpec& spec, FullPresenceControl control) noexcept
    : spec_(spec),
      control_(control.get()),
      ramp_frames_(glide_frames(spec.sample_rate_hz())),
      section_(RampedSection::at(presence_target(spec.sample_rate_hz(), control))) {}

std::expected<PreparedFullPresence, LaneCountError> PreparedFullPresence::prepare(
    const orvel_core::AudioSpec& spec, FullPresenceControl control) noexcept {
    if (spec.lanes() != 2) return std::unexpected(LaneCountError{spec.lanes()});
    return PreparedFullPresence(spec, control);
}

void PreparedFullPresence::set_target(FullPresenceControl control) noexcept {
    // Without this return, repeating a setting would restart its glide, and a bypassed section
    // would filter again for a whole glide and settling period.
    if (control.get() == control_) return;
    control_ = control.get();
    section_.glide_to(presence_target(spec_.sample_rate_hz(), control), ramp_frames_);
}

orvel_effects::SetterResult PreparedFullPresence::try_set_target(float value) noexcept {
    return try_set_validated<FullPresenceControl>(value, [this](auto control) { set_target(control); });
}

void PreparedFullPresence::process_sample(std::size_t channel, float& sample) noexcept {
    float x = sample;
    if (!std::isfinite(x)) {
        counters_[channel].non_finite_inputs.increment();
        x = 0.0f;
        if (section_.bypassed()) {
            sample = 0.0f;
            return;
        }
    } else if (section_.bypassed()) {
        return;
    }
    SectionState& state = states_[channel];
    const float y = run_section(section_.current(), state, x);
    if (!section_finite(y, state)) {
        sample = 0.0f;
        // The states feed the next sample, so a NaN or infinity left here would spoil the output
        // that follows.
        state.clear();
        counters_[channel].non_finite_outputs.increment();
        return;
    }
    sample = y;
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullPresence::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (auto error = orvel_effects::check_planar_lengths(left.size(), right.size(), spec_.max_block_frames())) {
        return std::unexpected(*error);
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        // True marks the frame on which the bypass begins. Bypassed samples leave the states
        // alone, so they are cleared here for a later glide to start from silence.
        if (section_.advance()) {
            states_[0].clear();
            states_[1].clear();
        }
        process_sample(0, left[i]);
        process_sample(1, right[i]);
    }
    return {};
}

}  // namespace orvel_full_dsp

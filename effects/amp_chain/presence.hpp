#pragma once

// The presence control of the amp chain: one stereo peaking section at
// 3200 Hz (Q 0.7) whose gain is 8 v - 4 dB for the control v, so 0.5 is
// exactly 0 dB and bypasses the stage. Changes glide over 20 ms.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "effects/amp_chain/section.hpp"
#include "effects/amp_chain/values.hpp"
#include "effects/common/planar_length_error.hpp"
#include "effects/common/saturating_counter.hpp"
#include "effects/common/setter_result.hpp"
#include "pitch/core/audio_spec.hpp"

namespace orvel_full_dsp {

// The presence law: fmaf(v, k_presence_db_per_unit, k_presence_db_at_zero) dB
// at k_presence_frequency_hz with Q k_presence_q.
inline constexpr float k_presence_db_per_unit = 8.0f;
inline constexpr float k_presence_db_at_zero = -4.0f;
inline constexpr double k_presence_frequency_hz = 3200.0;
inline constexpr double k_presence_q = 0.7;

// The designed section of a presence control at a rate.
SectionTarget presence_target(std::uint32_t sample_rate_hz, FullPresenceControl control) noexcept;

struct PresenceChannelCounters {
    orvel_effects::SaturatingCounter non_finite_inputs;
    orvel_effects::SaturatingCounter non_finite_outputs;
};

class PreparedFullPresence {
public:
    enum class Channel : std::uint8_t { Left = 0, Right = 1 };

    // Stereo only (else the spec's lane count). Starts at the control's
    // section without a glide, bypassed at 0 dB.
    static std::expected<PreparedFullPresence, LaneCountError> prepare(const orvel_core::AudioSpec& spec,
                                                                       FullPresenceControl control) noexcept;

    // A control equal in value to the present one changes nothing; else the
    // section glides to the new design.
    void set_target(FullPresenceControl control) noexcept;
    orvel_effects::SetterResult try_set_target(float value) noexcept;

    // Per frame: the glide steps, then left and right. A non-finite input is
    // counted and filtered as 0.0 (written as 0.0 while bypassed); a finite
    // one passes bit for bit while bypassed. A non-finite output or state
    // writes 0.0, clears that channel's states and is counted.
    std::expected<void, orvel_effects::PlanarLengthError> process_planar_in_place(std::span<float> left,
                                                                                  std::span<float> right) noexcept;

    float control() const noexcept { return control_; }
    const RampedSection& section() const noexcept { return section_; }
    const SectionState& state(Channel channel) const noexcept { return states_[index(channel)]; }
    const PresenceChannelCounters& counters(Channel channel) const noexcept { return counters_[index(channel)]; }

private:
    PreparedFullPresence(const orvel_core::AudioSpec& spec, FullPresenceControl control) noexcept;
    static constexpr std::size_t index(Channel channel) noexcept { return static_cast<std::size_t>(channel); }
    void process_sample(std::size_t channel, float& sample) noexcept;

    orvel_core::AudioSpec spec_;
    std::array<PresenceChannelCounters, 2> counters_{};
    std::array<SectionState, 2> states_{};
    float control_;
    std::uint32_t ramp_frames_;
    RampedSection section_;
};

}  // namespace orvel_full_dsp

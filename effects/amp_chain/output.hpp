#pragma once

// The last stage of the amp chain: the output level as a ramped gain, then a
// hard clip to +-1.0, counting what had to be repaired.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "effects/amp_chain/values.hpp"
#include "effects/common/planar_length_error.hpp"
#include "effects/common/saturating_counter.hpp"
#include "effects/common/setter_result.hpp"
#include "pitch/core/audio_spec.hpp"
#include "pitch/core/linear_gain_ramp.hpp"

namespace orvel_full_dsp {

// What the stage repaired on one channel. The statistics only grow.
struct OutputChannelStatistics {
    orvel_effects::SaturatingCounter non_finite;  // non-finite results written as 0.0
    orvel_effects::SaturatingCounter clipped;     // samples clipped to +-1.0
    float peak = 0.0f;                            // largest |y| before clipping
};

class PreparedFullOutputSafety {
public:
    enum class Channel : std::uint8_t { Left = 0, Right = 1 };

    // Stereo only (else the spec's lane count). Starts at 0 dB: gain 1, no
    // ramp, zeroed statistics.
    static std::expected<PreparedFullOutputSafety, LaneCountError> prepare(const orvel_core::AudioSpec& spec) noexcept;

    // Sets the level in dB (-24..=+12). The gain 10^(dB/20) in f32; a gain
    // with the bits of the present target starts nothing, any other ramps
    // both channels from their current gains over ceil(rate x 20 / 1000) frames.
    orvel_effects::SetterResult try_set_target_db(float db) noexcept;

    // Per frame and channel (left first): one ramp step, y = gain x; a
    // non-finite y becomes 0.0 and is counted, a finite one raises the peak
    // and is clipped to +-1.0 (counted). Refused blocks are left untouched.
    std::expected<void, orvel_effects::PlanarLengthError> process_planar_in_place(std::span<float> left,
                                                                                  std::span<float> right) noexcept;

    float target_db() const noexcept { return target_db_; }
    float target_gain() const noexcept { return target_gain_; }
    std::uint32_t ramp_frames() const noexcept;
    const orvel_core::LinearGainRamp& ramp(Channel channel) const noexcept { return ramps_[index(channel)]; }
    const OutputChannelStatistics& statistics(Channel channel) const noexcept { return statistics_[index(channel)]; }

private:
    PreparedFullOutputSafety(std::uint64_t max_block_frames, std::uint32_t sample_rate_hz) noexcept
        : max_block_frames_(max_block_frames), sample_rate_hz_(sample_rate_hz) {}
    static constexpr std::size_t index(Channel channel) noexcept { return static_cast<std::size_t>(channel); }

    std::uint64_t max_block_frames_;
    std::uint32_t sample_rate_hz_;
    std::array<orvel_core::LinearGainRamp, 2> ramps_{orvel_core::LinearGainRamp(1.0f),
                                                     orvel_core::LinearGainRamp(1.0f)};
    std::array<OutputChannelStatistics, 2> statistics_{};
    float target_db_ = 0.0f;
    float target_gain_ = 1.0f;
};

}  // namespace orvel_full_dsp

#pragma once

// The stereo widener of the amp chain: the input summed to mono, band-limited
// (180 Hz .. 6500 Hz), read back through two slowly modulated short delays
// (about 14.8 ms and 23.6 ms); half their difference times the wet gain
// (0.4 x amount) is added to the left and subtracted from the right, so the
// mono sum is kept. Idle after 300 ms of digital silence.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "effects/amp_chain/section.hpp"
#include "effects/amp_chain/sine_table.hpp"
#include "effects/amp_chain/stereo_counters.hpp"
#include "effects/amp_chain/values.hpp"
#include "effects/common/planar_length_error.hpp"
#include "effects/common/setter_result.hpp"
#include "pitch/core/audio_spec.hpp"
#include "pitch/core/linear_gain_ramp.hpp"

namespace orvel_full_dsp {

// ceil(rate x (double)23.87f / 1000) + 2: 1055, 1148, 2108, 2294.
std::size_t doubler_ring_length(std::uint32_t sample_rate_hz) noexcept;

class PreparedFullDoubler {
public:
    static constexpr std::size_t k_ring_capacity = 2294;  // the ring length at 96 kHz
    static constexpr float k_wet_per_amount = 0.4f;

    // Stereo only (else the spec's lane count). Starts idle at a wet gain of
    // 0.4 x amount without a glide.
    static std::expected<PreparedFullDoubler, LaneCountError> prepare(const orvel_core::AudioSpec& spec,
                                                                      FullDoublerAmount amount);

    // The same amount changes nothing; another glides the wet gain to
    // 0.4 x amount over 20 ms.
    void set_target(FullDoublerAmount amount) noexcept;
    orvel_effects::SetterResult try_set_target(float amount) noexcept;

    // Refused blocks are left untouched. At amount 0 with no glide running
    // the block is left exactly as it is.
    std::expected<void, orvel_effects::PlanarLengthError> process_planar_in_place(std::span<float> left,
                                                                                  std::span<float> right) noexcept;

    // As freshly prepared with the present amount.
    void reset() noexcept;

    float amount() const noexcept { return amount_; }
    const orvel_core::LinearGainRamp& wet_gain() const noexcept { return wet_; }
    const StereoEffectCounters& counters() const noexcept { return counters_; }
    bool silent() const noexcept { return silent_; }
    std::uint64_t silent_frames() const noexcept { return silent_frames_; }
    std::uint64_t silence_limit() const noexcept { return silence_limit_; }
    std::span<const float> ring() const noexcept { return std::span<const float>(ring_).first(ring_length_); }
    std::size_t write_index() const noexcept { return write_index_; }

private:
    static constexpr std::array<double, 2> k_phase_starts = {0.0, 0.37};

    PreparedFullDoubler(const orvel_core::AudioSpec& spec, FullDoublerAmount amount);
    void process_frame(float& left, float& right) noexcept;
    bool run_taps(float left, float right, float& s) noexcept;
    float tap(float delay_frames) const noexcept;
    void clear_running_state() noexcept;

    orvel_core::AudioSpec spec_;
    orvel_core::LinearGainRamp wet_;
    std::uint64_t silence_limit_;
    std::uint64_t silent_frames_ = 0;
    StereoEffectCounters counters_;
    std::vector<float> ring_;
    std::size_t ring_length_;
    std::size_t write_index_ = 0;
    SineTable lfo_;
    std::array<double, 2> phases_ = k_phase_starts;
    std::array<double, 2> phase_increments_;
    float amount_;
    std::uint32_t ramp_frames_;
    SectionCoefficients high_pass_;
    SectionCoefficients low_pass_;
    SectionState high_pass_state_;
    SectionState low_pass_state_;
    bool silent_ = true;
};

}  // namespace orvel_full_dsp

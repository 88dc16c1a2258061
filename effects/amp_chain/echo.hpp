#pragma once

// The short modulated stereo echo of the amp chain. Mid and side each run
// through their own saturating, band-limited (180 Hz .. 2700 Hz) feedback
// delay line whose delay wobbles around 112 ms at 0.28 Hz; the echoes are
// added to the dry signal at a wet gain of half the amount. The echo stops
// working on its own after two seconds of digital silence.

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

// tanh(5 i / 2048) for i in 0..=2048, in f32: the echo's saturation curve
// over 0..5.
class TanhTable {
public:
    static constexpr std::size_t k_entries = 2049;
    TanhTable();  // allocates
    // tanh(s) by linear interpolation, |s| limited to 5, sign kept.
    float saturate(float s) const noexcept;

private:
    std::vector<float> entries_;
};

// One feedback line of the echo: ring, high pass 180 Hz, low pass 2700 Hz.
class DelayDomain {
public:
    static constexpr std::size_t k_ring_capacity = 10817;  // the ring length at 96 kHz
    static constexpr float k_feedback = 0.36f;
    static constexpr float k_write_limit = 4.0f;

    struct Output {
        bool ok;
        float sample;
    };

    // Allocates the zeroed ring; uses `ring_length` (at most the capacity) of it.
    DelayDomain(std::uint32_t sample_rate_hz, std::size_t ring_length);

    // Reads at a delay of `delay_frames` (linear between the two whole
    // delays around it; never-written history reads 0), saturates, filters,
    // and writes x + 0.36 out clamped to +-4. On a non-finite result nothing
    // is written and ok is false.
    Output process(float x, float delay_frames, const TanhTable& saturation) noexcept;

    // Filter states, write index and fill count to 0; the ring memory stays
    // (the fill count keeps it from being read).
    void clear() noexcept;
    // Zeroes the ring memory as well (for a reset to the prepared state).
    void zero_ring() noexcept;

    std::span<const float> ring() const noexcept { return std::span<const float>(ring_).first(ring_length_); }
    std::size_t ring_length() const noexcept { return ring_length_; }
    std::size_t fill() const noexcept { return fill_; }
    std::size_t write_index() const noexcept { return write_index_; }

private:
    float tap(std::size_t delay) const noexcept;

    std::vector<float> ring_;
    std::size_t ring_length_;
    std::size_t write_index_ = 0;
    std::size_t fill_ = 0;
    SectionCoefficients high_pass_;
    SectionCoefficients low_pass_;
    SectionState high_pass_state_;
    SectionState low_pass_state_;
};

// ceil(rate x (double)112.65f / 1000) + 2: 4970, 5410, 9938, 10817.
std::size_t echo_ring_length(std::uint32_t sample_rate_hz) noexcept;

class PreparedFullEcho {
public:
    static constexpr float k_wet_per_amount = 0.5f;
    static constexpr double k_lfo_hz = 0.28;

    // Stereo only (else the spec's lane count). Starts silent at a wet gain
    // of 0.5 x amount without a glide.
    static std::expected<PreparedFullEcho, LaneCountError> prepare(const orvel_core::AudioSpec& spec,
                                                                   FullEchoAmount amount);

    // The same amount changes nothing; another glides the wet gain to
    // 0.5 x amount over 20 ms.
    void set_target(FullEchoAmount amount) noexcept;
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
    std::uint32_t ramp_frames() const noexcept { return ramp_frames_; }
    const DelayDomain& mid() const noexcept { return mid_; }
    const DelayDomain& side() const noexcept { return side_; }

private:
    PreparedFullEcho(const orvel_core::AudioSpec& spec, FullEchoAmount amount);

    void process_frame(float& left, float& right) noexcept;
    bool run_domains(float left, float right, float& mid_out, float& side_out) noexcept;
    void clear_running_state() noexcept;
    void fault_recovery() noexcept;

    DelayDomain mid_;
    DelayDomain side_;
    SineTable lfo_;
    TanhTable saturation_;
    orvel_core::AudioSpec spec_;
    orvel_core::LinearGainRamp wet_;
    std::uint64_t silence_limit_;
    std::uint64_t silent_frames_ = 0;
    double phase_ = 0.0;
    double phase_increment_;
    StereoEffectCounters counters_;
    float amount_;
    std::uint32_t ramp_frames_;
    bool silent_ = true;
};

}  // namespace orvel_full_dsp

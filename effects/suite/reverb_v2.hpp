#pragma once

// The rack's reverb unit: room, plate, hall and quorl in parallel after one
// shared pre-delay line and four early-reflection taps, each an eight-line
// feedback delay network with Hadamard mixing, damping, modulated line
// lengths and decay-derived line gains. reverb_enabled fades the send, so the
// tail rings out after the reverb is switched off; the unit idles once its
// output has been silent for a tenth of a second.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/params.hpp"

namespace orvel_full_effects_suite {

enum class ReverbChild : std::uint8_t { Room = 0, Plate = 1, Hall = 2, Quorl = 3 };
inline constexpr std::size_t k_reverb_children = 4;
inline constexpr std::size_t k_fdn_lines = 8;

// ceil(0.205 rate) + 4 frames.
std::size_t reverb_pre_delay_frames(std::uint32_t rate) noexcept;
// max(4, ceil(0.15 rate) + 4) samples.
std::size_t fdn_line_frames(std::uint32_t rate) noexcept;
// 10^(-3 (delay / rate) / max(scaled decay, 0.1)) clamped to 0 ..= 0.9997.
float fdn_line_gain(float delay_seconds, float scaled_decay_seconds) noexcept;
// The two halves of fdn_line_gain, for callers that raise ten to many
// exponents in one batch: the exponent, and the clamp of the power.
inline float fdn_line_gain_exponent(float delay_seconds, float scaled_decay_seconds) noexcept {
    return -3.0f * delay_seconds / std::max(scaled_decay_seconds, 0.1f);
}
inline float fdn_line_gain_from_power(float power_of_ten) noexcept { return std::clamp(power_of_ten, 0.0f, 0.9997f); }

// One line of a network: its buffer, damping, LFO phase and gain cache.
class FdnLine {
public:
    // phase_step: the LFO's phase advance per frame.
    FdnLine(std::uint32_t rate, float initial_phase, float phase_step);

    float read(float delay) const noexcept { return fractional_read_with_history(buffer_, write_index_, delay, fill_); }
    void write(float x) noexcept {
        buffer_[write_index_] = x;
        if (fill_ < buffer_.size()) ++fill_;
        ++write_index_;
        if (write_index_ == buffer_.size()) write_index_ = 0;
    }
    std::size_t length() const noexcept { return buffer_.size(); }

    // Buffer, damping state and phase back to the start; the remembered
    // damping cutoff forgotten, so the next frame sets the coefficient.
    void clear(std::uint32_t rate) noexcept;

private:
    friend class PreparedReverbV2;
    std::vector<float> buffer_;
    std::size_t write_index_ = 0;
    std::size_t fill_ = 0;
    OnePoleLowpass damping_;
    float initial_phase_;
    float phase_step_;
    float phase_;
    float cached_delay_seconds_;
    float cached_decay_seconds_;
    float cached_gain_ = 0.0f;
};

class PreparedReverbV2 {
public:
    // Allocates the pre-delay line and 32 lines. The child named by
    // reverb_mode starts enabled. The rate must be one of the four supported
    // rates (fatal otherwise).
    PreparedReverbV2(std::uint32_t rate, const FullEffectsParameters& params);

    void set_parameters(const FullEffectsParameters& params) noexcept;
    // Byte c (lowest first) switches child c: on exactly when bit 0 is set.
    // An unchanged byte does nothing.
    void set_child_enables(std::uint32_t flags) noexcept;
    bool begin_block() noexcept;
    std::pair<float, float> process_sample(float left, float right) noexcept;
    void reset(const FullEffectsParameters& params) noexcept;

    std::uint64_t tail_frames() const noexcept { return 60ull * rate_; }
    bool idle() const noexcept { return idle_; }
    float level() const noexcept { return silence_.level(); }
    std::uint32_t ramp_frames() const noexcept { return ramp_frames_; }
    const LinearRamp& enable_ramp(ReverbChild c) const noexcept {
        return children_[static_cast<std::size_t>(c)].enable;
    }
    std::size_t pre_delay_length() const noexcept { return pre_delay_.length(); }
    std::size_t line_length() const noexcept { return children_[0].lines[0].length(); }
    // The gain, scaled decay and delay in seconds a line last used (the cache).
    float line_gain(ReverbChild c, std::size_t line) const noexcept;
    float line_scaled_decay(ReverbChild c, std::size_t line) const noexcept;
    float line_delay_seconds(ReverbChild c, std::size_t line) const noexcept;

    // Test-only: compute every line gain every frame, bypassing the cache.
    void set_gain_cache_enabled_for_tests(bool enabled) noexcept { gain_cache_enabled_ = enabled; }

private:
    struct Child {
        Child(std::uint32_t rate, std::size_t index);
        std::array<FdnLine, k_fdn_lines> lines;
        LinearRamp enable, mix, pre_delay, decay, size, tone, modulation;
    };
    struct StereoOut {
        float left;
        float right;
    };
    // One child's ramp values for the current frame.
    struct ChildFrame {
        float decay, size, tone, mod, enable, mix;
    };
    using LineDelays = std::array<std::array<float, k_fdn_lines>, k_reverb_children>;

    void set_ramps_at_rest(const FullEffectsParameters& params) noexcept;
    void clear_histories() noexcept;
    LineDelays modulated_delays(const std::array<ChildFrame, k_reverb_children>& frame) noexcept;
    void update_line_gains(const std::array<ChildFrame, k_reverb_children>& frame, const LineDelays& delays) noexcept;
    StereoOut run_child(std::size_t c, float in_l, float in_r, float tone,
                        const std::array<float, k_fdn_lines>& delay) noexcept;

    std::uint32_t rate_;
    float rate_f_;
    std::uint32_t ramp_frames_;
    std::array<float, 4> early_delays_;  // 7.3, 13.1, 9.1, 15.7 ms in samples
    StereoDelayBuffer pre_delay_;
    std::array<Child, k_reverb_children> children_;
    LinearRamp send_;
    DcBlocker dc_a_left_, dc_a_right_, dc_b_left_, dc_b_right_;
    SilenceGate silence_;
    std::array<std::uint8_t, k_reverb_children> enable_bytes_{};
    bool idle_ = false;
    bool gain_cache_enabled_ = true;
};

}  // namespace orvel_full_effects_suite

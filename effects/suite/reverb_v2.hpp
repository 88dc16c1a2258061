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
#include "effects/suite/send_unit_life.hpp"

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
    // Decides whether the unit runs in this block. `frames` is how many
    // process_sample calls follow before the next call of anything else
    // (set_parameters, set_child_enables, begin_block; reset may come at any
    // time). The unit then works ahead on up to that many frames: it computes
    // line delays, gains and the network's tap reads for a stretch of frames
    // at once, which gives the same output as frame by frame. With 0 (or
    // after the promised frames) it works one frame at a time.
    bool begin_block(std::size_t frames = 0) noexcept;
    std::pair<float, float> process_sample(float left, float right) noexcept;
    // process_sample over `frames` frames in place (that many calls).
    void process_block(float* left, float* right, std::size_t frames) noexcept;
    void reset(const FullEffectsParameters& params) noexcept;

    std::uint64_t tail_frames() const noexcept { return 60ull * rate_; }
    bool idle() const noexcept { return idle_; }
    float level() const noexcept { return silence_.level(); }
    std::uint32_t ramp_frames() const noexcept { return ramp_frames_; }
    const LinearRamp& enable_ramp(ReverbChild c) const noexcept {
        return children_[static_cast<std::size_t>(c)].enable;
    }
    std::size_t pre_delay_length() const noexcept { return pre_delay_.length(); }
    std::size_t line_length() const noexcept { return line_frames_; }
    // The gain, scaled decay and delay in seconds a line last computed (the
    // cache): of the last frame processed, or when the unit works ahead, of
    // the last frame planned.
    float line_gain(ReverbChild c, std::size_t line) const noexcept;
    float line_scaled_decay(ReverbChild c, std::size_t line) const noexcept;
    float line_delay_seconds(ReverbChild c, std::size_t line) const noexcept;

    // Test-only: compute every line gain every frame, bypassing the cache.
    void set_gain_cache_enabled_for_tests(bool enabled) noexcept { gain_cache_enabled_ = enabled; }

private:
    friend struct SendUnitLife;
    static constexpr std::size_t k_lines_total = k_reverb_children * k_fdn_lines;
    // The most frames worked ahead at once.
    static constexpr std::size_t k_plan_frames = 32;

    struct Child {
        LinearRamp enable, mix, pre_delay, decay, size, tone, modulation;
        std::array<LinearRamp*, 7> ramps() noexcept {
            return {&enable, &mix, &pre_delay, &decay, &size, &tone, &modulation};
        }
    };
    struct StereoOut {
        float left;
        float right;
    };
    // The frames worked ahead: [plan_position_, plan_frames_) have their ramp
    // values, damping coefficients, delays and gains; [plan_position_,
    // plan_read_) also the feedback each line is written with and each
    // child's output. Frames [written_, plan_position_) have run, and their
    // line inputs wait to be written. Rows hold one value per planned frame
    // (row l: line l, row c: child c).
    template <std::size_t N>
    using PlanRows = std::array<std::array<float, k_plan_frames>, N>;
    struct Plan {
        PlanRows<k_reverb_children> decay, size, tone, mod, enable, mix, damping, pre_delay;
        // The pre-delay line's reads: the four early-reflection taps and each
        // child's pre-delayed input (valid for the first *_ready frames of
        // the stretch read last; later frames read when they run).
        PlanRows<4> early;
        PlanRows<k_reverb_children> pre_left, pre_right;
        PlanRows<k_reverb_children> out_left, out_right;
        PlanRows<k_lines_total> delay, gain, fraction, read;
        std::array<std::array<std::int32_t, k_plan_frames>, k_lines_total> whole;
        PlanRows<k_lines_total> feedback;  // gain x Hadamard mix
        // Each child's input (both sides) of the frames that ran.
        PlanRows<k_reverb_children> in_left, in_right;
        // Scratch, every element written before it is read.
        PlanRows<k_lines_total> scratch_a, scratch_b;
        std::array<std::array<std::int32_t, k_plan_frames>, k_lines_total> gain_source;
    };

    void set_ramps_at_rest(const FullEffectsParameters& params) noexcept;
    void clear_histories() noexcept;
    void plan_parameters(std::size_t frames) noexcept;
    // Each *_loop is the body of its twin, which runs it as compiled for the
    // widest instruction set (platform::run_cloned).
    void plan_delays(std::size_t frames) noexcept;
    void plan_delays_loop(std::size_t frames) noexcept;
    void plan_gains(std::size_t frames) noexcept;
    void plan_gains_loop(std::size_t frames) noexcept;
    void work_ahead() noexcept;
    std::size_t independent_frames(std::size_t first) noexcept;
    void read_line(std::size_t line, std::size_t first, std::size_t frames) noexcept;
    void damp_lines(std::size_t first, std::size_t frames) noexcept;
    void damp_lines_loop(std::size_t first, std::size_t frames) noexcept;
    void mix_child(std::size_t child, std::size_t first, std::size_t frames) noexcept;
    void mix_child_loop(std::size_t child, std::size_t first, std::size_t frames) noexcept;
    void read_pre_delay(std::size_t first, std::size_t frames) noexcept;
    void write_lines() noexcept;
    // Whether frames [first, first + frames) of the plan have every tap read.
    bool taps_read_ahead(std::size_t first, std::size_t frames) const noexcept;
    // process_sample's work over read-ahead frames (taps_read_ahead) in
    // place, each stage over all of them in turn.
    void run_read_ahead(float* x_l, float* x_r, std::size_t frames) noexcept;
    void run_read_ahead_loop(float* x_l, float* x_r, std::size_t frames) noexcept;
    void prefetch_next_writes() noexcept;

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

    // The 32 circular lines (child c's line j is line 8c + j) of line_frames_
    // samples each, in one allocation, stride_ apart. All lines are written
    // together (the frames that ran, before the next reads), so they share
    // the write index and the count of written samples.
    std::size_t line_frames_;
    std::size_t stride_;
    std::vector<float> lines_;
    std::size_t write_index_ = 0;
    std::size_t fill_ = 0;
    std::array<float, k_lines_total> damping_state_{};
    std::array<float, k_reverb_children> damping_cutoff_{};  // last cutoff set; NaN after a clear
    std::array<float, k_reverb_children> damping_coefficient_{};
    std::array<float, k_lines_total> phase_{};
    std::array<float, k_lines_total> phase_step_{};
    std::array<float, k_lines_total> cached_delay_seconds_{};
    std::array<float, k_lines_total> cached_decay_seconds_{};
    std::array<float, k_lines_total> cached_gain_{};

    std::size_t plan_frames_ = 0;
    std::size_t plan_position_ = 0;
    std::size_t plan_read_ = 0;
    std::size_t written_ = 0;
    std::size_t promised_frames_ = 0;
    std::size_t stretch_start_ = 0;  // the first frame of the stretch read last
    std::array<std::size_t, 4> early_ready_{};
    std::array<std::size_t, k_reverb_children> pre_ready_{};
    std::vector<Plan> plan_;  // one, on the heap
};

}  // namespace orvel_full_effects_suite

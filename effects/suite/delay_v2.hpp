#pragma once

// The rack's delay unit: three stereo echo lines (analog, digital, tape) in
// parallel, each with its own time (free or synced), feedback, tone, pitch
// modulation, ducking and ping-pong. delay_enabled fades what enters the
// lines, so echoes ring out after the delay is switched off; the unit idles
// once its output has been silent for a tenth of a second.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/params.hpp"
#include "effects/suite/send_unit_life.hpp"

namespace orvel_full_effects_suite {

enum class DelayChild : std::uint8_t { Analog = 0, Digital = 1, Tape = 2 };
inline constexpr std::size_t k_delay_children = 3;

// ceil(3.1 rate) + 8 frames.
std::size_t delay_buffer_frames(std::uint32_t rate) noexcept;

// The child's delay in frames (f32): synced to the tempo and division when
// its sync copy is exactly 1, else 20 x 75^time ms; clamped to 2 ..= 3 rate.
// ms x rate / 1000 clamped to 2 ..= 3 rate frames (NaN to 2).
float delay_frames_from_millis(std::uint32_t rate, float milliseconds) noexcept;

float requested_delay_frames(std::uint32_t rate, const FullEffectsParameters& params, std::size_t child) noexcept;

class PreparedDelayV2 {
public:
    // Allocates the three lines. The child named by delay_mode starts enabled.
    // The rate must be one of the four supported rates (fatal otherwise).
    PreparedDelayV2(std::uint32_t rate, const FullEffectsParameters& params);

    void set_parameters(const FullEffectsParameters& params) noexcept;
    // Byte c (lowest first) switches child c: on exactly when bit 0 is set.
    void set_child_enables(std::uint32_t flags) noexcept;
    // Runs while sending or while the output level is not 0; waking clears
    // the histories. `frames` is how many process_sample calls follow before
    // the next call of anything else (set_parameters, set_child_enables,
    // begin_block; reset may come at any time): the unit then works ahead on
    // up to that many frames (ramps, LFO sines, tap reads and the filters
    // after them for a stretch of frames at once), with the same output as
    // frame by frame. With 0 (or after the promised frames) it works one
    // frame at a time.
    bool begin_block(std::size_t frames = 0) noexcept;
    std::pair<float, float> process_sample(float left, float right) noexcept;
    // process_sample over `frames` frames in place (that many calls).
    void process_block(float* left, float* right, std::size_t frames) noexcept;
    void reset(const FullEffectsParameters& params) noexcept;

    std::uint64_t tail_frames() const noexcept { return 30ull * rate_; }
    bool idle() const noexcept { return idle_; }
    float level() const noexcept { return silence_.level(); }
    std::uint32_t ramp_frames() const noexcept { return ramp_frames_; }
    const LinearRamp& send_ramp() const noexcept { return send_; }
    const LinearRamp& enable_ramp(DelayChild c) const noexcept { return children_[static_cast<std::size_t>(c)].enable; }
    std::size_t buffer_length() const noexcept { return children_[0].buffer.length(); }
    // The delays (left, right) the child read at in the last frame processed;
    // NaN before the first frame and after a reset.
    std::pair<float, float> read_delays(DelayChild c) const noexcept;

private:
    friend struct SendUnitLife;
    // The most frames worked ahead at once.
    static constexpr std::size_t k_plan_frames = 32;
    using PlanRow = std::array<float, k_plan_frames>;

    struct Child {
        explicit Child(std::uint32_t rate)
            : buffer(delay_buffer_frames(rate)), tone_left(rate, 0.0f), tone_right(rate, 0.0f) {}
        StereoDelayBuffer buffer;
        LinearRamp enable, mix, delay, feedback, tone, modulation, duck;
        std::array<LinearRamp*, 7> ramps() noexcept {
            return {&enable, &mix, &delay, &feedback, &tone, &modulation, &duck};
        }
        OnePoleLowpass tone_left, tone_right;
        DcBlocker dc_left, dc_right;
        float phase = 0.0f;
        bool ping_pong = false;
        // The frames worked ahead (see PreparedDelayV2::plan_frames_): ramp
        // values and read delays, then the filtered reads.
        PlanRow enable_at, mix_at, feedback_at, tone_at, duck_at, read_left_at, read_right_at;
        std::array<std::int32_t, k_plan_frames> whole_left, whole_right;
        PlanRow fraction_left, fraction_right, out_left, out_right;
    };

    void plan_parameters(std::size_t frames) noexcept;
    void work_ahead() noexcept;
    // process_sample's work over frames that were read ahead, in place, each
    // stage over all of them in turn.
    void run_read_ahead(float* x_l, float* x_r, std::size_t frames) noexcept;
    // The body of run_read_ahead, which runs it as compiled for the widest
    // instruction set (platform::run_cloned).
    void run_read_ahead_loop(float* x_l, float* x_r, std::size_t frames) noexcept;
    void set_ramps_at_rest(const FullEffectsParameters& params) noexcept;
    void clear_histories() noexcept;

    std::uint32_t rate_;
    float rate_f_;
    std::uint32_t ramp_frames_;
    float attack_;
    float release_;
    std::array<Child, k_delay_children> children_;
    LinearRamp send_;
    float envelope_ = 0.0f;
    SilenceGate silence_;
    std::array<std::uint8_t, k_delay_children> enable_bytes_{};
    bool idle_ = false;
    // [plan_position_, plan_frames_) are planned, [plan_position_, plan_read_)
    // also read and filtered.
    std::size_t plan_frames_ = 0;
    std::size_t plan_position_ = 0;
    std::size_t plan_read_ = 0;
    std::size_t promised_frames_ = 0;
};

}  // namespace orvel_full_effects_suite

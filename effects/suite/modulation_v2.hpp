#pragma once

// The rack's modulation unit: chorus, phaser, flanger and tremolo run in
// parallel on the stereo signal, each with its own LFO, parameter copies and
// enable fade; the enabled children's outputs are blended with the dry
// signal by their mixes. Whole blocks are skipped while it cannot be heard.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/params.hpp"

namespace orvel_full_effects_suite {

enum class ModulationChild : std::uint8_t { Chorus = 0, Phaser = 1, Flanger = 2, Tremolo = 3 };
inline constexpr std::size_t k_modulation_children = 4;

// ceil(rate x 40 / 1000) + 4 frames.
std::size_t modulation_buffer_frames(std::uint32_t rate) noexcept;

class PreparedModulationV2 {
public:
    // Allocates both buffers. The child named by mod_mode starts enabled, the
    // others disabled; every other ramp at rest at its mapped value. The rate
    // must be one of the four supported rates (fatal otherwise).
    PreparedModulationV2(std::uint32_t rate, const FullEffectsParameters& params);

    // Mix ramps over R, rate/depth/feedback/stereo over the parameter ramp.
    void set_parameters(const FullEffectsParameters& params) noexcept;

    // Byte c (lowest first) switches child c: on exactly when bit 0 is set.
    // An unchanged byte does nothing.
    void set_child_enables(std::uint32_t flags) noexcept;

    // Whether the unit runs in this block. Idle when every mix or every
    // enable rests at 0; waking clears the histories. `frames` is how many
    // process_sample calls follow before the next call of anything else
    // (reset may come at any time): the unit then computes its ramps, LFO
    // sines and phaser coefficients for up to 32 of them at once, which gives
    // the same output as frame by frame. With 0 it works one frame at a time.
    bool begin_block(std::size_t frames = 0) noexcept;

    std::pair<float, float> process_sample(float left, float right) noexcept;
    // process_sample over `frames` frames in place (that many calls).
    void process_block(float* left, float* right, std::size_t frames) noexcept;

    // The record's values at rest, histories cleared, enables from the bytes.
    void reset(const FullEffectsParameters& params) noexcept;

    bool idle() const noexcept { return idle_; }
    std::uint32_t ramp_frames() const noexcept { return ramp_frames_; }
    const StereoDelayBuffer& chorus_buffer() const noexcept { return chorus_buffer_; }
    const StereoDelayBuffer& flanger_buffer() const noexcept { return flanger_buffer_; }
    const LinearRamp& enable_ramp(ModulationChild c) const noexcept { return children_[index(c)].enable; }
    const LinearRamp& mix_ramp(ModulationChild c) const noexcept { return children_[index(c)].mix; }

private:
    struct Child {
        LinearRamp enable, mix, rate, depth, feedback, stereo;
        float phase = 0.0f;
    };
    // The most frames planned at once.
    static constexpr std::size_t k_plan_frames = 32;
    using PlanRow = std::array<float, k_plan_frames>;
    // A child's ramp values and LFO sines for the planned frames.
    struct ChildPlan {
        PlanRow depth, feedback, enable, mix, sin_left, sin_right;
    };
    struct PhaserChannel {
        float input_prev = 0.0f;             // the cascade's previous input
        std::array<float, 4> output_prev{};  // each section's previous output
        float process(float u, float k) noexcept;
    };
    struct ChildOutput {
        float left;
        float right;
    };

    static constexpr std::size_t index(ModulationChild c) noexcept { return static_cast<std::size_t>(c); }

    void set_ramps_at_rest(const FullEffectsParameters& params) noexcept;
    void clear_histories() noexcept;
    ChildOutput chorus(std::size_t t) const noexcept;
    // One frame of the phaser on `channels` (phaser_ or a copy of it).
    static ChildOutput phaser(std::array<PhaserChannel, 2>& channels, float x_l, float x_r, float k_l, float k_r,
                              float feedback) noexcept;
    void plan_frames(std::size_t frames) noexcept;
    void plan_phaser(std::size_t frames) noexcept;
    void plan_chorus(std::size_t frames) noexcept;
    ChildOutput flanger(float x_l, float x_r, float sin_l, float sin_r, float depth, float feedback) noexcept;
    // Each child's weighted output and the dry signal mixed for planned frame t.
    ChildOutput mix_children(float x_l, float x_r, std::size_t t,
                             const std::array<ChildOutput, k_modulation_children>& y) const noexcept;
    void run_flanger(const float* x_l, const float* x_r, std::size_t t0, std::size_t frames, float* out_left,
                     float* out_right) noexcept;
    // process_block's frames that are planned: the children, then the mix into x.
    void run_planned(float* x_l, float* x_r, std::size_t frames) noexcept;
    static ChildOutput tremolo(float x_l, float x_r, float sin_l, float sin_r, float depth) noexcept;

    std::uint32_t rate_;
    float rate_f_;
    std::uint32_t ramp_frames_;
    StereoDelayBuffer chorus_buffer_;
    StereoDelayBuffer flanger_buffer_;
    std::array<Child, k_modulation_children> children_{};
    std::array<PhaserChannel, 2> phaser_{};
    float flanger_last_left_ = 0.0f;
    float flanger_last_right_ = 0.0f;
    std::array<std::uint8_t, k_modulation_children> enable_bytes_{};
    bool idle_ = false;

    // Frames [plan_position_, plan_frames_) are planned; the phaser's
    // coefficients and the chorus's reads come with them.
    std::array<ChildPlan, k_modulation_children> plan_{};
    PlanRow phaser_left_{}, phaser_right_{};
    // The chorus's four reads (see chorus) of the planned frames.
    std::array<PlanRow, 4> chorus_reads_{};
    std::size_t plan_frames_ = 0;
    std::size_t plan_position_ = 0;
    std::size_t promised_frames_ = 0;
};

}  // namespace orvel_full_effects_suite

#pragma once

// The rack's doubler: two modulated taps of the mono sum, low-passed and
// DC-blocked, spread as mid and side. Switching the character fades the
// amount out, switches the taps with a cleared history, and fades back in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/params.hpp"

namespace orvel_full_effects_suite {

// ceil(rate x 42 / 1000) + 4 frames.
std::size_t doubler_buffer_frames(std::uint32_t rate) noexcept;

class PreparedDoublerV2 {
public:
    // Allocates the buffer; ramps at rest at the record's values. The rate
    // must be one of the four supported rates (fatal otherwise).
    PreparedDoublerV2(std::uint32_t rate, const FullEffectsParameters& params);

    // Retargets amount, width and tone over R; a changed character fades the
    // amount to 0 first and switches when it rests there.
    void set_parameters(const FullEffectsParameters& params) noexcept;
    // Performs a pending switch where the amount rests at 0; then whether the
    // doubler runs (idle while the amount rests at 0). Waking clears the history.
    // `frames` is how many process_sample calls follow before the next call
    // of anything else (reset may come at any time): the doubler then
    // computes its ramps, LFO sines and tap reads for up to 32 of them at
    // once (up to a character switch), which gives the same output as frame
    // by frame. With 0 it works one frame at a time.
    bool begin_block(std::size_t frames = 0) noexcept;
    std::pair<float, float> process_sample(float left, float right) noexcept;
    // process_sample over `frames` frames in place (that many calls).
    void process_block(float* left, float* right, std::size_t frames) noexcept;
    // Histories cleared, ramps at rest at the record's values, no pending switch.
    void reset(const FullEffectsParameters& params) noexcept;

    bool character() const noexcept { return character_; }
    std::optional<bool> pending_character() const noexcept { return pending_; }
    const LinearRamp& amount_ramp() const noexcept { return amount_; }
    std::size_t buffer_length() const noexcept { return buffer_.length(); }
    std::size_t history_frames() const noexcept { return buffer_.fill(); }
    bool idle() const noexcept { return idle_; }

private:
    // The most frames planned at once.
    static constexpr std::size_t k_plan_frames = 32;
    using PlanRow = std::array<float, k_plan_frames>;

    void switch_character() noexcept;
    void clear_histories() noexcept;
    void plan_frames(std::size_t frames) noexcept;
    // process_sample's work over planned frames, in place, each stage over
    // all of them in turn.
    void run_planned(float* x_l, float* x_r, std::size_t frames) noexcept;

    std::uint32_t rate_;
    float rate_f_;
    std::uint32_t ramp_frames_;
    StereoDelayBuffer buffer_;
    LinearRamp amount_, width_, tone_;
    DcBlocker dc_a_, dc_b_;
    float requested_amount_ = 0.0f;
    OnePoleLowpass low_pass_a_, low_pass_b_;
    float phase_a_ = 0.0f;
    float phase_b_ = 0.37f;
    bool character_ = false;
    bool idle_ = false;
    std::optional<bool> pending_;

    // Frames [plan_position_, plan_frames_) are planned: their ramp values
    // and the two taps' reads.
    PlanRow amount_at_{}, width_at_{}, tone_at_{}, read_a_{}, read_b_{};
    std::size_t plan_frames_ = 0;
    std::size_t plan_position_ = 0;
    std::size_t promised_frames_ = 0;
};

}  // namespace orvel_full_effects_suite

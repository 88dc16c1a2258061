#pragma once

// A stereo transposer that never warms up when its shift changes: per channel
// twelve capo streams (drops of 1..12 semitones) run all the time on the same
// frame boundaries, sharing each frame's analysis, and thirteen weights mix
// the dry signal (delayed by the same latency) with them. The right channel's
// frames fall half a hop after the left's (hop offsets 0 and H / 2), so the
// two channels' frame work lands on different calls of a small host block. A change of shift or of the
// enabled state moves the weights linearly to the new selection in 20 ms.
//
// prepare allocates everything; the setters, reset and process never
// allocate, lock or throw.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch/capo_candidate/transpose_spec.hpp"
#include "pitch/capo_live/transpose_errors.hpp"
#include "pitch/capo_stream/capo_drop_set.hpp"

namespace capo_candidate {

using capo_live::NonFiniteCounts;
using capo_live::Shift;
using capo_live::TransposeParameterError;
using capo_live::TransposeProcessError;

class PreparedTranspose {
public:
    static constexpr std::size_t k_streams = orvel_capo::PreparedCapoDropSet::k_drops;
    // Index 0 is the dry signal, index k the stream of shift -k.
    static constexpr std::size_t k_weights = k_streams + 1;
    using Weights = std::array<double, k_weights>;

    // A shift outside -12..=0 stops the program ("validated compatibility shift").
    static PreparedTranspose prepare(const TransposeSpec& settings, bool enabled, Shift shift);

    // Sets the switch and the shift together; nothing happens when both equal
    // the stored ones (a running ramp continues). The shift must be -12..=0.
    void apply_parameters(bool enabled, Shift shift) noexcept;
    void set_enabled(bool enabled) noexcept;
    void set_shift(Shift shift) noexcept;
    // Refuses a shift outside -12..=0 with ShiftOutsideRange and changes nothing.
    std::expected<void, TransposeParameterError> try_set_shift(Shift shift) noexcept;

    // Back to the prepared start with the stored switch and shift.
    void reset() noexcept;

    // Replaces one block of each channel by the output; refuses before
    // touching either span when the lengths differ or the block is too long.
    std::expected<void, TransposeProcessError> process_planar_in_place(std::span<float> left,
                                                                       std::span<float> right) noexcept;

    const TransposeSpec& settings() const noexcept { return settings_; }
    std::uint64_t latency_frames() const noexcept { return settings_.latency_frames(); }
    bool enabled() const noexcept { return enabled_; }
    Shift shift() const noexcept { return shift_; }
    const Weights& current_weights() const noexcept { return current_; }
    const Weights& target_weights() const noexcept { return target_; }
    const Weights& weight_steps() const noexcept { return step_; }
    std::uint64_t ramp_frames_left() const noexcept { return ramp_left_; }
    const NonFiniteCounts& nonfinite_counts() const noexcept { return counts_; }

private:
    PreparedTranspose(const TransposeSpec& settings, bool enabled, Shift shift);

    Weights selection() const noexcept;
    void process_piece(float* left, float* right, std::size_t frames) noexcept;
    void advance_ramp() noexcept;
    float mix(double dry, const float* outputs, std::size_t frame, std::uint64_t& counter) const noexcept;

    TransposeSpec settings_;
    orvel_capo::PreparedCapoDropSet left_;
    orvel_capo::PreparedCapoDropSet right_;
    std::vector<float> dry_left_;
    std::vector<float> dry_right_;
    std::size_t dry_index_ = 0;
    NonFiniteCounts counts_;
    Weights current_{};
    Weights target_{};
    Weights step_{};
    std::uint64_t ramp_left_ = 0;
    bool enabled_ = false;
    Shift shift_ = 0;
    std::vector<float> input_left_;
    std::vector<float> input_right_;
    std::vector<float> outputs_left_;  // k_streams pieces, stream i at i * k_piece_frames
    std::vector<float> outputs_right_;
};

}  // namespace capo_candidate

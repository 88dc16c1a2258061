#pragma once

// The stereo live transposer the plug-in runs: lowers a left and a right
// channel by 0..12 semitones at the fixed latency of its TransposeSpec, crossfading
// linearly over 20 ms between the shifted (wet) signal and the input delayed
// by the same latency (dry) when the effect is switched or the shift moves to
// or from 0. While both inputs are bitwise identical only the left stream
// computes; at the first differing piece the right stream takes over the left
// one's complete state, so the two channels stay exactly in step. The right
// stream then takes the left one's phase offsets for the partials both
// channels hold, so their output phases differ only as the inputs' do.
//
// prepare allocates everything; the setters, reset and process never
// allocate, lock or throw.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch/capo_live/transpose_errors.hpp"
#include "pitch/capo_live/transpose_spec.hpp"
#include "pitch/live_stream/experimental_live_stream.hpp"

namespace capo_live {

class PreparedTranspose {
public:
    // Cannot fail: a shift outside -12..=0 is a programming error and stops
    // the program ("validated compatibility shift").
    static PreparedTranspose prepare(const TransposeSpec& spec, bool enabled, Shift shift);

    PreparedTranspose(PreparedTranspose&&) noexcept = default;
    PreparedTranspose& operator=(PreparedTranspose&&) noexcept = default;
    PreparedTranspose(const PreparedTranspose&) = delete;
    PreparedTranspose& operator=(const PreparedTranspose&) = delete;

    // Sets the switch and the shift together; nothing happens when both equal
    // the values in force (a running ramp continues). The shift must already
    // be a live shift.
    void apply_parameters(bool enabled, Shift shift) noexcept;
    void set_enabled(bool enabled) noexcept;
    void set_shift(Shift shift) noexcept;
    // Refuses a shift outside -12..=0 with ShiftOutsideRange and changes nothing.
    std::expected<void, TransposeParameterError> try_set_shift(Shift shift) noexcept;

    // Back to the prepared start; the switch, the shift and the TransposeSpec stay.
    void reset() noexcept;

    // Replaces one block of each channel (up to max_block_frames) by the
    // output. Refuses before touching either span when the lengths differ or
    // the block is too long.
    std::expected<void, TransposeProcessError> process_planar_in_place(std::span<float> left,
                                                                       std::span<float> right) noexcept;

    std::uint64_t latency_frames() const noexcept { return spec_.latency_frames(); }
    const TransposeSpec& spec() const noexcept { return spec_; }
    bool enabled() const noexcept { return enabled_; }
    Shift shift() const noexcept { return shift_; }
    // Current wet share, 0..1, and the share it is heading for.
    double mix() const noexcept { return mix_; }
    double mix_target() const noexcept { return mix_target_; }
    bool ramp_running() const noexcept { return ramp_frames_left_ > 0; }
    // Both inputs have been bitwise equal since the last reset (one stream computes).
    bool stereo_identical() const noexcept { return stereo_identical_; }
    const NonFiniteCounts& nonfinite_counts() const noexcept { return counts_; }

private:
    PreparedTranspose(const TransposeSpec& spec, experimental_live::ExperimentalLiveStream stream_left,
                      experimental_live::ExperimentalLiveStream stream_right, bool enabled, Shift shift);

    double settled_mix() const noexcept { return enabled_ && shift_ != 0 ? 1.0 : 0.0; }
    void start_ramp() noexcept;
    void write_stream_shift() noexcept;
    void process_piece(float* left, float* right, std::size_t frames) noexcept;

    experimental_live::ExperimentalLiveStream stream_left_;
    experimental_live::ExperimentalLiveStream stream_right_;
    std::vector<float> dry_delay_left_;
    std::vector<float> dry_delay_right_;
    std::uint64_t dry_delay_index_ = 0;
    std::vector<float> input_left_;
    std::vector<float> input_right_;
    std::vector<float> wet_left_;
    std::vector<float> wet_right_;
    NonFiniteCounts counts_;
    TransposeSpec spec_;
    bool enabled_ = false;
    Shift shift_ = 0;
    double mix_ = 0.0;
    double mix_target_ = 0.0;
    double mix_step_ = 0.0;
    std::uint64_t ramp_frames_left_ = 0;
    bool stereo_identical_ = true;
};

}  // namespace capo_live

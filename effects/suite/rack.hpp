#pragma once

// The stereo effects rack: post EQ, modulation, doubler, delay and reverb in
// that fixed order, prepared once for a rate, a maximum block and a record,
// then run in place on planar blocks. Changes glide over 20 ms; units that
// cannot be heard skip whole blocks; a non-finite output clears every history.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/common/planar_length_error.hpp"
#include "effects/common/saturating_counter.hpp"
#include "effects/suite/delay_v2.hpp"
#include "effects/suite/doubler_v2.hpp"
#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/modulation_v2.hpp"
#include "effects/suite/params.hpp"
#include "effects/suite/post_eq_v2.hpp"
#include "effects/suite/reverb_v2.hpp"

namespace orvel_full_effects_suite {

// The refusal of prepare: a rate other than 44100, 48000, 88200 or 96000 Hz.
struct UnsupportedSampleRate {
    std::uint32_t rate;
    bool operator==(const UnsupportedSampleRate&) const = default;
};
// "UnsupportedSampleRate(32000)"
std::string to_string(const UnsupportedSampleRate& error);

// The unit a parameter's value reaches: the post EQ (its enable and both
// lanes), modulation, doubler, delay (with the tempo) or reverb. A child
// enable and a child's copy belong to their unit.
enum class RackUnit : std::uint8_t { PostEq, Modulation, Doubler, Delay, Reverb };
RackUnit unit_of(FullEffectsParameterId id) noexcept;

class PreparedFullEffectsRack {
public:
    // Allocates everything. Refuses any rate but the four, building nothing.
    static std::expected<PreparedFullEffectsRack, UnsupportedSampleRate> prepare(std::size_t max_block_frames,
                                                                                 std::uint32_t rate,
                                                                                 const FullEffectsParameters& params);

    // Processes both channels in place, with denormals flushed to zero
    // whatever the caller's floating-point mode (which comes back before the
    // call returns). Refuses, touching nothing, when the lengths differ
    // (kind 0) or exceed the prepared maximum (kind 1). An empty block
    // succeeds and changes nothing.
    std::expected<void, orvel_effects::PlanarLengthError> process_planar_in_place(std::span<float> left,
                                                                                  std::span<float> right) noexcept;

    // Writes one value into the record and retargets the one unit it
    // belongs to (the others would take the same targets again, which
    // changes nothing); an error leaves the rack unchanged.
    std::expected<void, FullEffectsParameterError> set_normalized(FullEffectsParameterId id, float value) noexcept;
    // Stores the record, then retargets every unit from it.
    void apply_parameters(const FullEffectsParameters& params) noexcept;
    // One byte per child, child 0 lowest; a child is on exactly when bit 0 is set.
    void set_child_enables(std::uint32_t modulation, std::uint32_t delay, std::uint32_t reverb) noexcept;

    std::uint64_t maximum_tail_frames() const noexcept;
    // Clears every unit's audio history; parameters stay.
    void reset_histories() noexcept;
    // reset_histories, then the four counters to 0.
    void reset() noexcept;

    std::uint64_t non_finite_input_left() const noexcept { return input_left_.value(); }
    std::uint64_t non_finite_input_right() const noexcept { return input_right_.value(); }
    std::uint64_t non_finite_output_left() const noexcept { return output_left_.value(); }
    std::uint64_t non_finite_output_right() const noexcept { return output_right_.value(); }

    const FullEffectsParameters& parameters() const noexcept { return params_; }
    std::uint32_t sample_rate() const noexcept { return rate_; }
    std::size_t max_block_frames() const noexcept { return max_block_frames_; }
    std::uint32_t ramp_frames() const noexcept { return ramp_frames_; }
    const PreparedDoublerV2& doubler() const noexcept { return doubler_; }

private:
    PreparedFullEffectsRack(std::size_t max_block_frames, std::uint32_t rate, const FullEffectsParameters& params);

    void apply_unit(RackUnit unit) noexcept;
    // process_planar_in_place on a block of checked lengths (not empty).
    void process_checked(std::span<float> left, std::span<float> right) noexcept;
    struct Running {
        bool eq, modulation, doubler, delay, reverb;
    };
    void run_post_eq(std::span<float> left, std::span<float> right) noexcept;
    // Each running unit over the whole of both sides, one unit after another.
    void run_units(const Running& running, std::span<float> left, std::span<float> right) noexcept;
    // Non-finite input samples become 0 and are counted.
    void check_input(std::span<float> left, std::span<float> right) noexcept;

    PreparedModulationV2 modulation_;
    PreparedDoublerV2 doubler_;
    PreparedDelayV2 delay_;
    PreparedReverbV2 reverb_;
    LinearRamp eq_enable_;
    EqLane eq_left_;
    EqLane eq_right_;
    std::uint32_t ramp_frames_;
    bool eq_needs_reset_ = false;
    orvel_effects::SaturatingCounter input_left_, input_right_, output_left_, output_right_;
    std::size_t max_block_frames_;
    // The block's checked input, where a clear of every history mid-block
    // runs the units again from.
    std::vector<float> input_copy_left_, input_copy_right_;
    std::uint32_t rate_;
    FullEffectsParameters params_;
};

}  // namespace orvel_full_effects_suite

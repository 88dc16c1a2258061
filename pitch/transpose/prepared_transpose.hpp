#pragma once

// The older stereo transposer of the pitch engine: lowers (or raises) a stereo
// signal by whole semitones with two complete phase-vocoder engines. A shift
// change is armed on the idle engine, which is given N frames to fill, then
// crossfaded in over R = 20 ms with an equal-power law. The dry signal,
// delayed by the latency N, is mixed in by a second 20 ms equal-power ramp
// when the transposer is off or the active shift is 0.
//
// Also makes the latency-matched pass-through (prepare_permanently_disabled).
//
// prepare allocates everything (a failure ends the program); the setters,
// reset and process never allocate, lock or throw.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "pitch/transpose/mono_phase_vocoder.hpp"
#include "pitch/transpose/prepared_permanently_disabled_transpose.hpp"
#include "pitch/transpose/stereo_dry_delay.hpp"
#include "pitch/transpose/stereo_pitch_engine.hpp"
#include "pitch/transpose/transpose_spec.hpp"

namespace orvel_transpose {

enum class EngineChange { Idle, Armed, Crossfading };

// The engine-change machine as tests observe it.
struct EngineChangeState {
    EngineChange state = EngineChange::Idle;
    Shift pending_shift = 0;
    std::uint64_t wait_frames = 0;
    std::uint32_t position = 0;
    std::uint32_t length = 0;
    bool queued = false;
    Shift queued_shift = 0;

    bool operator==(const EngineChangeState&) const = default;
};

class PreparedTranspose {
public:
    // Four vocoders at `shift` (taken unvalidated; the bin guards keep any
    // i8 in range), the delay and the cache. Cannot fail.
    static PreparedTranspose prepare(const TransposeSpec& spec, bool enabled, Shift shift);

    // A zeroed delay of spec.analysis_frames() and zeroed counters. Cannot fail.
    static PreparedPermanentlyDisabledTranspose prepare_permanently_disabled(const TransposeSpec& spec) {
        return PreparedPermanentlyDisabledTranspose(spec, true);
    }
    // The same pass-through without a delay line: latency 0, still sanitizing
    // and counting, the same refusals.
    static PreparedPermanentlyDisabledTranspose prepare_permanently_disabled_without_delay(const TransposeSpec& spec) {
        return PreparedPermanentlyDisabledTranspose(spec, false);
    }

    PreparedTranspose(PreparedTranspose&&) noexcept = default;
    PreparedTranspose& operator=(PreparedTranspose&&) noexcept = default;

    void set_enabled(bool enabled) noexcept;
    // Refuses a shift outside -12..=0 with ShiftOutsideRange and changes nothing.
    std::expected<void, TransposeParameterError> try_set_shift(Shift shift) noexcept;
    // Unvalidated; drives the engine-change machine.
    void set_shift(Shift shift) noexcept;
    // set_enabled, then set_shift.
    void apply_parameters(bool enabled, Shift shift) noexcept;

    // Back to the prepared start at the requested shift; switch and shift stay.
    void reset() noexcept;

    // Refuses mismatched lengths, then blocks above max_block_frames, before
    // touching either span; otherwise processes every frame in place.
    std::expected<void, TransposeProcessError> process_planar_in_place(std::span<float> left,
                                                                       std::span<float> right) noexcept;

    std::uint64_t latency_frames() const noexcept { return spec_.analysis_frames(); }
    const TransposeSpec& spec() const noexcept { return spec_; }
    bool enabled() const noexcept { return enabled_; }
    Shift requested_shift() const noexcept { return requested_shift_; }
    Shift active_shift() const noexcept { return active_shift_; }
    // Wet share: 0 dry, 1 wet.
    float mix() const noexcept { return mix_current_; }
    float mix_target() const noexcept { return mix_target_; }
    std::uint32_t ramp_frames() const noexcept { return ramp_length_; }
    const EngineChangeState& engine_change() const noexcept { return change_; }
    const NonFiniteCounts& nonfinite_counts() const noexcept { return counts_; }

    // Test access: transform every frame even where the other engine has the
    // same spectrum (the output must not change).
    void bypass_spectrum_cache_for_tests(bool bypass) noexcept { bypass_cache_ = bypass; }

private:
    PreparedTranspose(const TransposeSpec& spec, bool enabled, Shift shift);

    float settled_mix() const noexcept { return enabled_ && active_shift_ != 0 ? 1.0f : 0.0f; }
    void retarget_mix() noexcept;
    void arm(Shift shift) noexcept;
    void run_engines(float left, float right, float& wet_left, float& wet_right) noexcept;
    void advance_engine_change(float& wet_left, float& wet_right) noexcept;
    void finish_crossfade() noexcept;
    float next_mix() noexcept;

    TransposeSpec spec_;
    SpectrumCache cache_;
    std::array<StereoPitchEngine, 2> engines_;
    int active_ = 0;
    StereoDryDelay delay_;
    NonFiniteCounts counts_;
    EngineChangeState change_;
    float mix_current_ = 0.0f;
    float mix_target_ = 0.0f;
    float mix_step_ = 0.0f;
    std::uint32_t mix_remaining_ = 0;
    std::uint32_t ramp_length_;
    bool enabled_;
    Shift requested_shift_;
    Shift active_shift_;
    std::uint64_t sample_counter_ = 0;
    bool bypass_cache_ = false;
    // Outputs of the other engine during a change.
    float other_left_ = 0.0f;
    float other_right_ = 0.0f;
};

}  // namespace orvel_transpose

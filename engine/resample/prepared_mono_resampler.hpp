#pragma once

// A polyphase FIR sample-rate converter for six fixed rate pairs plus the
// 48 kHz identity pair. It keeps exact 128-bit counters of its timeline,
// checks a whole block before it changes any state, and proves at preparation
// that its built-in coefficient table is intact. Prepared on a control
// thread; process, drain, reset and copy_state_from are allocation-free.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/resample/prepared_mono_fifo.hpp"
#include "engine/resample/resample_direction.hpp"
#include "engine/resample/resampler_tables.hpp"
#include "engine/resample/wide_counter.hpp"
#include "pitch/core/mono_stage.hpp"

namespace orvel_resample {

struct ResamplerPrepareError {
    enum class Kind : std::uint8_t {
        UnsupportedRatePair,
        UnsupportedMaximumBlockFrames,
        CoefficientTableIntegrity,
        HistoryAllocation,
    };
    Kind kind;
    std::uint32_t input_rate_hz = 0;   // UnsupportedRatePair
    std::uint32_t output_rate_hz = 0;  // UnsupportedRatePair
    std::uint64_t frames = 0;          // UnsupportedMaximumBlockFrames
    std::uint64_t capacity = 0;        // HistoryAllocation

    bool operator==(const ResamplerPrepareError&) const = default;
};
std::string to_string(const ResamplerPrepareError& error);

struct ResamplerProcessError {
    enum class Kind : std::uint8_t { Drained, InputTooLong, IncoherentState, TimelineOverflow, OutputTooShort };
    Kind kind;
    std::uint64_t frames = 0;     // InputTooLong
    std::uint64_t maximum = 0;    // InputTooLong
    std::uint64_t required = 0;   // OutputTooShort
    std::uint64_t available = 0;  // OutputTooShort

    bool operator==(const ResamplerProcessError&) const = default;
};
std::string to_string(const ResamplerProcessError& error);

// The outcome of simulating a block on copies of the counters.
struct TimelinePreflight {
    u128 received_input_frames;
    u128 timeline_input_frames;
    u128 emitted_output_frames;
    u128 filter_phase;
    u128 consumed_input_frames;
    u128 rate_remainder;
    std::uint64_t output_frames;  // the block's output count
};

// Zero frames a drain feeds after `received_input_frames` real frames so that
// every real frame leaves the filter (0 for the identity pair).
std::expected<std::uint64_t, ResamplerProcessError> required_drain_zero_input_frames(
    u128 received_input_frames, ResampleDirection direction) noexcept;

class PreparedMonoResampler {
public:
    static constexpr std::size_t k_history_capacity = 163;
    static constexpr std::size_t k_primed_history = 160;
    static constexpr std::size_t k_max_input_frames = 1024;

    static std::expected<PreparedMonoResampler, ResamplerPrepareError> prepare(std::uint32_t input_rate_hz,
                                                                               std::uint32_t output_rate_hz,
                                                                               std::size_t max_input_frames);
    // Test-only entry: the same preparation over a table the caller supplies
    // (and keeps alive as long as the resampler), so that damaged tables can be
    // shown to be refused. Ignored for the identity pair.
    static std::expected<PreparedMonoResampler, ResamplerPrepareError> prepare_with_table_for_testing(
        std::uint32_t input_rate_hz, std::uint32_t output_rate_hz, std::size_t max_input_frames,
        const CoefficientTable& table);

    PreparedMonoResampler(PreparedMonoResampler&&) noexcept = default;
    PreparedMonoResampler& operator=(PreparedMonoResampler&&) noexcept = default;

    // Frames written to the front of output.
    std::expected<std::size_t, ResamplerProcessError> process(std::span<const float> input,
                                                              std::span<float> output) noexcept;
    std::expected<std::size_t, ResamplerProcessError> drain(std::span<float> output) noexcept;
    void reset() noexcept;
    orvel_core::StateCopy copy_state_from(const PreparedMonoResampler& other) noexcept;

    ResampleDirection direction() const noexcept { return direction_; }
    std::uint32_t input_rate_hz() const noexcept { return input_rate_hz_; }
    std::uint32_t output_rate_hz() const noexcept { return output_rate_hz_; }
    std::size_t max_input_frames() const noexcept { return max_input_frames_; }
    std::size_t max_output_frames() const noexcept { return max_output_frames_; }
    bool drained() const noexcept { return drained_; }
    u128 rate_remainder() const noexcept { return rate_remainder_; }
    u128 filter_phase() const noexcept { return filter_phase_; }
    u128 consumed_input_frames() const noexcept { return consumed_input_frames_; }
    u128 received_input_frames() const noexcept { return received_input_frames_; }
    u128 timeline_input_frames() const noexcept { return timeline_input_frames_; }
    u128 emitted_output_frames() const noexcept { return emitted_output_frames_; }
    std::uint64_t nonfinite_input_count() const noexcept { return nonfinite_input_count_; }
    std::uint64_t numeric_fault_count() const noexcept { return numeric_fault_count_; }
    const PreparedMonoFifo* history() const noexcept { return history_ ? &*history_ : nullptr; }

    // The coherence of the stored state (see has_coherent_prepared_state).
    bool is_coherent() const noexcept { return has_coherent_prepared_state(); }

private:
    PreparedMonoResampler() = default;

    static std::expected<PreparedMonoResampler, ResamplerPrepareError> prepare_checked(std::uint32_t input_rate_hz,
                                                                                       std::uint32_t output_rate_hz,
                                                                                       std::size_t max_input_frames,
                                                                                       const CoefficientTable* table);

    bool has_coherent_prepared_state() const noexcept;
    bool closed_forms_hold(u128 timeline, u128 emitted, u128 remainder, u128 phase, u128 consumed) const noexcept;
    std::expected<TimelinePreflight, ResamplerProcessError> preflight_timeline(
        std::uint64_t timeline_frames, std::uint64_t real_frames) const noexcept;
    void commit_identity_process(std::span<const float> input, std::span<float> output) noexcept;
    // One input sample through the filter's bookkeeping: appended to the
    // history, its output frames planned (window start in the block's linear
    // copy of the history, table row), consumed frames discarded.
    void commit_fir_timeline_sample(float x) noexcept;
    // The planned output frames of a block, computed from the linear copy.
    void write_planned_outputs(std::span<float> output) noexcept;
    // Where a block's samples go before commit_fir_block: after the queued
    // history in the linear copy.
    float* block_tail() noexcept;
    // Feeds the block's samples (finite, placed at block_tail) through the
    // filter and writes its output frames.
    void commit_fir_block(std::size_t frames, std::span<float> output) noexcept;
    void take_counters(const TimelinePreflight& preflight) noexcept;

    const DirectionInfo* info_ = nullptr;
    const CoefficientTable* table_ = nullptr;
    std::optional<PreparedMonoFifo> history_;
    u128 rate_remainder_ = 0;
    std::uint32_t input_rate_hz_ = 0;
    std::uint32_t output_rate_hz_ = 0;
    u128 filter_phase_ = 0;
    u128 consumed_input_frames_ = 0;
    u128 received_input_frames_ = 0;
    u128 timeline_input_frames_ = 0;
    u128 emitted_output_frames_ = 0;
    std::size_t max_input_frames_ = 0;
    std::size_t max_output_frames_ = 0;
    std::uint64_t nonfinite_input_count_ = 0;
    std::uint64_t numeric_fault_count_ = 0;
    bool drained_ = false;
    ResampleDirection direction_ = ResampleDirection::Identity48000;

    // Block work space, allocated at prepare: the queued history followed by
    // the block's samples, and the planned output frames.
    std::unique_ptr<float[]> linear_;
    std::size_t window_start_ = 0;
    std::unique_ptr<std::uint32_t[]> plan_starts_;
    std::unique_ptr<std::uint32_t[]> plan_rows_;
    std::unique_ptr<double[]> plan_sums_;
    std::size_t planned_ = 0;
    std::uint64_t work_remainder_ = 0;
    std::uint64_t work_phase_ = 0;
};

}  // namespace orvel_resample

/*
 * Describes failures as plain values that can be returned, compared and printed. Each struct pairs
 * a kind with the numbers that explain it, and its static functions fill in just the fields that
 * kind uses while the rest keep fixed values. A reader must look at the kind first, because it
 * decides which fields mean something. Stream-level refusals also travel inside the wider
 * preparation error, so a caller of preparation handles one type.
 */
#pragma once

// Error values of the live pitch-shift stream. Each has one text form:
// "UnsupportedSampleRate(32000)", "Stream(StorageUnavailable { requested_samples: 4096 })",
// "InputBlockTooLarge { input_frames: 1025, maximum_block_frames: 1024 }", ...

#include <cstdint>
#include <string>

namespace experimental_live {

// Refusal of the stream-level checks of a configuration or of preparation.
struct CapoStreamPrepareError {
    enum class Kind { UnsupportedSampleRate, UnsupportedMaximumBlockFrames, StorageUnavailable };
    Kind kind;
    // The sample rate, the maximum block frames, or the element count of the
    // buffer that could not be obtained (requested_samples), by kind.
    std::uint64_t value;

    // The 32-bit rate widens to the 64-bit value without loss, which the braces require: they
    // reject a narrowing conversion.
    static CapoStreamPrepareError unsupported_sample_rate(std::uint32_t rate) noexcept {
        return {Kind::UnsupportedSampleRate, rate};
    }
    static CapoStreamPrepareError unsupported_maximum_block_frames(std::uint64_t frames) noexcept {
        return {Kind::UnsupportedMaximumBlockFrames, frames};
    }
    static CapoStreamPrepareError storage_unavailable(std::uint64_t requested_samples) noexcept {
        return {Kind::StorageUnavailable, requested_samples};
    }

    bool operator==(const CapoStreamPrepareError&) const = default;
};
std::string to_string(const CapoStreamPrepareError& error);

// Either a wrapped stream-level refusal or the three sizes that failed the geometry rule.
struct ExperimentalLivePrepareError {
    enum class Kind { Stream, InvalidGeometry };
    Kind kind;
    // Under InvalidGeometry this is value-initialized, so it reads as UnsupportedSampleRate with
    // value 0. That is a filler, not a second error.
    CapoStreamPrepareError stream{};    // Stream
    std::uint64_t analysis_frames = 0;  // InvalidGeometry
    std::uint64_t synthesis_frames = 0;
    std::uint64_t hop_frames = 0;

    static ExperimentalLivePrepareError from_stream(CapoStreamPrepareError error) noexcept {
        return {Kind::Stream, error, 0, 0, 0};
    }
    static ExperimentalLivePrepareError invalid_geometry(std::uint64_t analysis, std::uint64_t synthesis,
                                                         std::uint64_t hop) noexcept {
        // The sizes are kept exactly as they were given, so the text shows what was refused.
        return {Kind::InvalidGeometry, {}, analysis, synthesis, hop};
    }

    // Compares the unused fields too. Two errors of one kind match as expected because the
    // functions above give those fields the same fillers each time.
    bool operator==(const ExperimentalLivePrepareError&) const = default;
};
std::string to_string(const ExperimentalLivePrepareError& error);

// Why a process or drain call was refused. The fields are separate, not shared as in the
// preparation error, because some kinds need two numbers.
struct CapoStreamProcessError {
    enum class Kind { StreamDrained, InputBlockTooLarge, OutputLengthMismatch, NonFiniteInput, DrainOutputTooSmall };
    // Has no default, so an error built by hand must name its kind.
    Kind kind;
    // Fields of the variant; the others stay 0.
    std::uint64_t input_frames = 0;            // InputBlockTooLarge, OutputLengthMismatch
    std::uint64_t maximum_block_frames = 0;    // InputBlockTooLarge
    std::uint64_t output_frames = 0;           // OutputLengthMismatch
    std::uint64_t frame_index = 0;             // NonFiniteInput
    std::uint64_t required_output_frames = 0;  // DrainOutputTooSmall
    std::uint64_t provided_output_frames = 0;  // DrainOutputTooSmall

    // Only the kind is given; the member initializers set every count to 0.
    static CapoStreamProcessError stream_drained() noexcept { return {Kind::StreamDrained}; }
    static CapoStreamProcessError input_block_too_large(std::uint64_t input, std::uint64_t maximum) noexcept {
        // Starting from the kind alone and then assigning by name keeps the two counts from
        // landing in the wrong fields, which positional braces would allow as all are 64-bit.
        CapoStreamProcessError e{Kind::InputBlockTooLarge};
        e.input_frames = input;
        e.maximum_block_frames = maximum;
        return e;
    }
    static CapoStreamProcessError output_length_mismatch(std::uint64_t input, std::uint64_t output) noexcept {
        CapoStreamProcessError e{Kind::OutputLengthMismatch};
        e.input_frames = input;
        e.output_frames = output;
        return e;
    }
    static CapoStreamProcessError non_finite_input(std::uint64_t index) noexcept {
        CapoStreamProcessError e{Kind::NonFiniteInput};
        e.frame_index = index;
        return e;
    }
    static CapoStreamProcessError drain_output_too_small(std::uint64_t required, std::uint64_t provided) noexcept {
        // Both counts are kept so that the caller can see how much more room is needed: 4480
        // required and 4096 provided leaves 384 missing.
        CapoStreamProcessError e{Kind::DrainOutputTooSmall};
        e.required_output_frames = required;
        e.provided_output_frames = provided;
        return e;
    }

    bool operator==(const CapoStreamProcessError&) const = default;
};
std::string to_string(const CapoStreamProcessError& error);

// Carries no numbers, so a plain enumeration is enough and the built-in comparison serves for it.
enum class ExperimentalLiveStateCopyError { ConfigurationMismatch, HopEpochMismatch };
std::string to_string(ExperimentalLiveStateCopyError error);

// Refusal of a shift outside -12..=0 by the live range check of the transposer.
struct CapoShiftError {
    enum class Kind { OutsideLiveRange };
    Kind kind;
    std::int8_t shift;

    // Does not test the range itself; the caller has already decided that the shift is refused,
    // and the value is stored unchanged.
    static CapoShiftError outside_live_range(std::int8_t shift) noexcept { return {Kind::OutsideLiveRange, shift}; }

    bool operator==(const CapoShiftError&) const = default;
};
std::string to_string(const CapoShiftError& error);

}  // namespace experimental_live

#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace orvel_core {

enum class RationalFrameCounterError { ExtentOverflow, SizeOutOfRange };
std::string to_string(RationalFrameCounterError error);

struct OutputExtent {
    std::uint64_t frames;
    std::uint64_t samples;
    bool operator==(const OutputExtent&) const = default;
};

// Exact frame bookkeeping for a conversion from rate `denominator` (input) to
// rate `numerator` (output). All arithmetic is integer and exact.
class RationalFrameCounter {
public:
    // Refuses a zero denominator.
    static std::expected<RationalFrameCounter, RationalFrameCounterError> create(std::uint32_t numerator,
                                                                                 std::uint32_t denominator) noexcept;

    std::uint32_t numerator() const noexcept { return numerator_; }
    std::uint32_t denominator() const noexcept { return denominator_; }
    std::uint64_t input_frames_seen() const noexcept { return input_frames_seen_; }
    std::uint64_t output_frames_produced() const noexcept { return output_frames_produced_; }

    // ceil(input_frames * numerator / denominator) frames, times lanes samples.
    std::expected<OutputExtent, RationalFrameCounterError> maximum_incremental_output_extent(
        std::uint64_t input_frames, std::uint16_t lanes) const noexcept;

    // base_frames + ceil(input_frames * numerator / denominator); never 0.
    std::expected<std::uint64_t, RationalFrameCounterError> checked_mono_output_fifo_capacity_for_one_increment(
        std::uint64_t input_frames, std::uint64_t base_frames) const noexcept;

private:
    RationalFrameCounter(std::uint32_t numerator, std::uint32_t denominator) noexcept
        : denominator_(denominator), numerator_(numerator) {}

    std::expected<std::uint64_t, RationalFrameCounterError> rounded_up_extent(
        std::uint64_t input_frames) const noexcept;

    std::uint32_t denominator_;
    std::uint32_t numerator_;
    std::uint64_t input_frames_seen_ = 0;
    std::uint64_t output_frames_produced_ = 0;
};

}  // namespace orvel_core

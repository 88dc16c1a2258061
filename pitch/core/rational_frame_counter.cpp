/*
 * Turns an input frame count into output sizes with pure integer arithmetic. Both public size
 * queries first go through rounded_up_extent, pass its ExtentOverflow on unchanged, then apply
 * their own checked multiply or add, whose failure is SizeOutOfRange. The queries are const and
 * leave the object's frame totals alone, so they can be asked in any order.
 */
#include "pitch/core/rational_frame_counter.hpp"

namespace orvel_core {

std::string to_string(RationalFrameCounterError error) {
    switch (error) {
        case RationalFrameCounterError::ExtentOverflow: return "ExtentOverflow";
        case RationalFrameCounterError::SizeOutOfRange: return "SizeOutOfRange";
    }
    return "RationalFrameCounterError";
}

std::expected<RationalFrameCounter, RationalFrameCounterError> RationalFrameCounter::create(
    std::uint32_t numerator, std::uint32_t denominator) noexcept {
    // Refusing zero here lets rounded_up_extent divide without a check. A zero numerator is
    // accepted and makes each extent 0.
    if (denominator == 0) return std::unexpected(RationalFrameCounterError::SizeOutOfRange);
    return RationalFrameCounter(numerator, denominator);
}

std::expected<std::uint64_t, RationalFrameCounterError> RationalFrameCounter::rounded_up_extent(
    std::uint64_t input_frames) const noexcept {
    using u128 = unsigned __int128;
    // A 64-bit count times a 32-bit numerator stays below 2^96, so the product cannot overflow.
    // For 100 frames at 48000/44100 it is 4800000: quotient 108, remainder 37200, extent 109.
    const u128 product = static_cast<u128>(input_frames) * numerator_;
    const u128 quotient = product / denominator_;
    const u128 remainder = product - quotient * denominator_;
    const u128 extent = quotient + (remainder != 0 ? 1 : 0);
    if ((extent >> 64) != 0) return std::unexpected(RationalFrameCounterError::ExtentOverflow);
    return static_cast<std::uint64_t>(extent);
}

std::expected<OutputExtent, RationalFrameCounterError> RationalFrameCounter::maximum_incremental_output_extent(
    std::uint64_t input_frames, std::uint16_t lanes) const noexcept {
    auto frames = rounded_up_extent(input_frames);
    if (!frames) return std::unexpected(frames.error());
    std::uint64_t samples = 0;
    if (__builtin_mul_overflow(*frames, static_cast<std::uint64_t>(lanes), &samples)) {
        return std::unexpected(RationalFrameCounterError::SizeOutOfRange);
    }
    return OutputExtent{*frames, samples};
}

std::expected<std::uint64_t, RationalFrameCounterError>
RationalFrameCounter::checked_mono_output_fifo_capacity_for_one_increment(std::uint64_t input_frames,
                                                                          std::uint64_t base_frames) const noexcept {
    auto frames = rounded_up_extent(input_frames);
    if (!frames) return std::unexpected(frames.error());
    std::uint64_t sum = 0;
    // A sum of 0, from a zero extent with zero base_frames, is refused like an overflow.
    if (__builtin_add_overflow(*frames, base_frames, &sum) || sum == 0) {
        return std::unexpected(RationalFrameCounterError::SizeOutOfRange);
    }
    return sum;
}

}  // namespace orvel_core

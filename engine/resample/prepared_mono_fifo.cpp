/*
 * Moves samples through a circular buffer described by a read index, a write index and a fill
 * count. Each exact transfer first checks its whole length against the queued frames or the free
 * room, then copies in at most two runs and advances its index, so a refused call leaves the ring
 * untouched. The fill count is what separates a full ring from an empty one, because the two
 * indexes are equal in both cases. Nothing here locks, so callers must keep concurrent calls on
 * one ring apart.
 */
#include "engine/resample/prepared_mono_fifo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "platform/text_form.hpp"

namespace orvel_resample {

std::string to_string(const FifoAllocationError& error) {
    return platform::text_fields("FifoAllocationError", {{"capacity", platform::to_text(error.capacity)}});
}

std::string to_string(const FifoExactError& error) {
    return platform::text_fields("FifoExactError", {{"requested", platform::to_text(error.requested)},
                                                    {"available", platform::to_text(error.available)}});
}

std::string to_string(const FifoWeightedSumError& error) {
    using Kind = FifoWeightedSumError::Kind;
    switch (error.kind) {
        case Kind::EmptyWeights: return "EmptyWeights";
        case Kind::OutOfRange:
            return platform::text_fields("OutOfRange", {{"offset", platform::to_text(error.offset)},
                                                        {"weight_count", platform::to_text(error.weight_count)},
                                                        {"available", platform::to_text(error.available)}});
        case Kind::NonFiniteWeight:
            return platform::text_fields("NonFiniteWeight", {{"index", platform::to_text(error.index)}});
        case Kind::NonFiniteSample:
            return platform::text_fields("NonFiniteSample", {{"index", platform::to_text(error.index)}});
        case Kind::NonFiniteSum: return "NonFiniteSum";
    }
    return "FifoWeightedSumError";
}

std::expected<PreparedMonoFifo, FifoAllocationError> PreparedMonoFifo::prepare(std::size_t capacity) {
    // The upper bound keeps the byte size from overflowing. It also keeps an index plus a transfer
    // length, at most twice the capacity, within size_t, which wrap depends on.
    if (capacity == 0 || capacity > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
        return std::unexpected(FifoAllocationError{capacity});
    }
    // The nothrow form turns exhaustion into a null pointer for the check below, and the trailing
    // parentheses zero the samples.
    std::unique_ptr<float[]> storage(new (std::nothrow) float[capacity]());
    if (!storage) return std::unexpected(FifoAllocationError{capacity});
    return PreparedMonoFifo(std::move(storage), capacity);
}

std::expected<void, FifoExactError> PreparedMonoFifo::try_write_exact(std::span<const float> samples) noexcept {
    const std::size_t free = capacity_ - fill_;
    if (samples.size() > free) return std::unexpected(FifoExactError{samples.size(), free});
    // The first run stops at the end of the storage and the rest continues at index 0. With
    // capacity 8, write index 6 and 5 samples, 2 go to the end, 3 to the start, and the index
    // becomes 11 - 8 = 3.
    const std::size_t first = std::min(samples.size(), capacity_ - write_index_);
    std::copy_n(samples.data(), first, storage_.get() + write_index_);
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), storage_.get());
    write_index_ = wrap(write_index_ + samples.size());
    fill_ += samples.size();
    return {};
}

// Callers must have checked the length against the fill, since this copies without testing it.
// Reading and peeking share it and differ only in whether the read index and fill move afterwards.
void PreparedMonoFifo::copy_out(std::size_t from, std::span<float> destination) const noexcept {
    const std::size_t first = std::min(destination.size(), capacity_ - from);
    std::copy_n(storage_.get() + from, first, destination.data());
    std::copy_n(storage_.get(), destination.size() - first, destination.data() + first);
}

std::expected<void, FifoExactError> PreparedMonoFifo::try_read_exact(std::span<float> destination) noexcept {
    if (destination.size() > fill_) return std::unexpected(FifoExactError{destination.size(), fill_});
    copy_out(read_index_, destination);
    read_index_ = wrap(read_index_ + destination.size());
    fill_ -= destination.size();
    return {};
}

std::expected<void, FifoExactError> PreparedMonoFifo::try_peek_exact(std::span<float> destination) const noexcept {
    if (destination.size() > fill_) return std::unexpected(FifoExactError{destination.size(), fill_});
    copy_out(read_index_, destination);
    return {};
}

std::expected<void, FifoExactError> PreparedMonoFifo::try_discard_exact(std::size_t frames) noexcept {
    if (frames > fill_) return std::unexpected(FifoExactError{frames, fill_});
    // Dropping frames only moves the index; the old values stay in storage until later writes
    // cover them.
    read_index_ = wrap(read_index_ + frames);
    fill_ -= frames;
    return {};
}

std::expected<float, FifoWeightedSumError> PreparedMonoFifo::try_finite_weighted_sum(
    std::size_t offset, std::span<const float> weights) const noexcept {
    using Kind = FifoWeightedSumError::Kind;
    if (weights.empty()) return std::unexpected(FifoWeightedSumError{Kind::EmptyWeights});
    // Testing the offset first keeps fill_ - offset from wrapping below zero. With 5 queued,
    // offset 3 and 3 weights, only 2 remain, so the call is refused.
    if (offset > fill_ || weights.size() > fill_ - offset) {
        FifoWeightedSumError error{Kind::OutOfRange};
        error.offset = offset;
        error.weight_count = weights.size();
        error.available = fill_;
        return std::unexpected(error);
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (!std::isfinite(weights[k])) {
            FifoWeightedSumError error{Kind::NonFiniteWeight};
            error.index = k;
            return std::unexpected(error);
        }
        const float sample = queued(offset + k);
        if (!std::isfinite(sample)) {
            FifoWeightedSumError error{Kind::NonFiniteSample};
            // Counted from the oldest queued sample, so it includes the offset, whereas a bad
            // weight is reported by its place in weights.
            error.index = offset + k;
            return std::unexpected(error);
        }
        sum = std::fma(static_cast<double>(weights[k]), static_cast<double>(sample), sum);
    }
    const float rounded = static_cast<float>(sum);
    // Finite inputs can still exceed the float range: 1e20 times 1e19 is finite in double but not
    // in float, so the test follows the narrowing.
    if (!std::isfinite(rounded)) return std::unexpected(FifoWeightedSumError{Kind::NonFiniteSum});
    return rounded;
}

orvel_core::StateCopy PreparedMonoFifo::copy_state_from(const PreparedMonoFifo& other) noexcept {
    if (other.capacity_ != capacity_) return orvel_core::StateCopy::Refused;
    // The whole storage is copied, including samples no longer queued; copying a ring onto itself
    // skips this step.
    if (&other != this) std::copy_n(other.storage_.get(), capacity_, storage_.get());
    read_index_ = other.read_index_;
    write_index_ = other.write_index_;
    fill_ = other.fill_;
    return orvel_core::StateCopy::Copied;
}

void PreparedMonoFifo::clear_and_queue_zeros(std::size_t frames) noexcept {
    std::fill_n(storage_.get(), capacity_, 0.0f);
    read_index_ = 0;
    // Queuing exactly the capacity wraps this index to 0, equal to the read index, and the fill
    // then marks the ring as full.
    write_index_ = wrap(frames);
    fill_ = frames;
}

}  // namespace orvel_resample

#pragma once

// A fixed-capacity ring of f32 samples whose operations move exactly the
// requested number of frames or nothing. Prepared (allocated and zeroed) on a
// control thread; every other operation is allocation-free and noexcept.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "pitch/core/mono_stage.hpp"

namespace orvel_resample {

struct FifoAllocationError {
    std::size_t capacity;
    bool operator==(const FifoAllocationError&) const = default;
};
std::string to_string(const FifoAllocationError& error);

// A transfer that asked for more frames than the ring holds (reads, peeks,
// discards) or has room for (writes).
struct FifoExactError {
    std::size_t requested;
    std::size_t available;
    bool operator==(const FifoExactError&) const = default;
};
std::string to_string(const FifoExactError& error);

struct FifoWeightedSumError {
    enum class Kind : std::uint8_t { EmptyWeights, OutOfRange, NonFiniteWeight, NonFiniteSample, NonFiniteSum };
    Kind kind;
    std::size_t offset = 0;        // OutOfRange
    std::size_t weight_count = 0;  // OutOfRange
    std::size_t available = 0;     // OutOfRange
    std::size_t index = 0;         // NonFiniteWeight, NonFiniteSample

    bool operator==(const FifoWeightedSumError&) const = default;
};
std::string to_string(const FifoWeightedSumError& error);

class PreparedMonoFifo {
public:
    // A capacity of 0 has no storage to allocate and is refused like a failed
    // allocation.
    static std::expected<PreparedMonoFifo, FifoAllocationError> prepare(std::size_t capacity);

    PreparedMonoFifo(PreparedMonoFifo&&) noexcept = default;
    PreparedMonoFifo& operator=(PreparedMonoFifo&&) noexcept = default;

    std::expected<void, FifoExactError> try_write_exact(std::span<const float> samples) noexcept;
    std::expected<void, FifoExactError> try_read_exact(std::span<float> destination) noexcept;
    std::expected<void, FifoExactError> try_peek_exact(std::span<float> destination) const noexcept;
    std::expected<void, FifoExactError> try_discard_exact(std::size_t frames) noexcept;

    // Sum of weights[k] x queued sample (offset + k), oldest sample first, in
    // double precision with fused multiply-adds; the ring is not changed.
    std::expected<float, FifoWeightedSumError> try_finite_weighted_sum(std::size_t offset,
                                                                       std::span<const float> weights) const noexcept;

    // Copies storage, indexes and fill from a ring of equal capacity;
    // refuses (changing nothing) otherwise.
    orvel_core::StateCopy copy_state_from(const PreparedMonoFifo& other) noexcept;

    // Zeroes the storage and queues `frames` zero samples from index 0
    // (frames <= capacity).
    void clear_and_queue_zeros(std::size_t frames) noexcept;

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t fill() const noexcept { return fill_; }
    std::size_t read_index() const noexcept { return read_index_; }
    std::size_t write_index() const noexcept { return write_index_; }
    std::span<const float> storage() const noexcept { return {storage_.get(), capacity_}; }
    // Queued sample k, counted from the oldest (k < fill).
    float queued(std::size_t k) const noexcept { return storage_[wrap(read_index_ + k)]; }

private:
    PreparedMonoFifo(std::unique_ptr<float[]> storage, std::size_t capacity) noexcept
        : storage_(std::move(storage)), capacity_(capacity) {}
    std::size_t wrap(std::size_t index) const noexcept { return index >= capacity_ ? index - capacity_ : index; }
    void copy_out(std::size_t from, std::span<float> destination) const noexcept;

    std::unique_ptr<float[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t read_index_ = 0;
    std::size_t write_index_ = 0;
    std::size_t fill_ = 0;
};

}  // namespace orvel_resample

#pragma once

// A fixed-capacity slot through which the audio thread publishes a small byte
// snapshot for readers on other threads (sequence-counted, never blocks).

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace talvo {

class SnapshotSlot {
public:
    explicit SnapshotSlot(std::size_t capacity);

    std::size_t capacity() const noexcept { return capacity_; }
    // Audio thread: publishes `bytes`; false (and nothing published) when they
    // do not fit.
    bool publish(std::span<const std::uint8_t> bytes) noexcept;
    // Any thread: the last complete snapshot, and how many were published.
    std::vector<std::uint8_t> read() const;
    std::uint64_t published_count() const noexcept { return sequence_.load(std::memory_order_acquire) / 2; }

private:
    std::size_t capacity_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> bytes_;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::uint64_t> sequence_{0};  // odd while a write is in progress
};

}  // namespace talvo

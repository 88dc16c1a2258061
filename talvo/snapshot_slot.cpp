#include "talvo/snapshot_slot.hpp"

namespace talvo {

SnapshotSlot::SnapshotSlot(std::size_t capacity)
    : capacity_(capacity), bytes_(std::make_unique<std::atomic<std::uint8_t>[]>(capacity)) {}

bool SnapshotSlot::publish(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() > capacity_) return false;
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    // Release stores: a reader that sees any new byte also sees the odd count.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[i].store(bytes[i], std::memory_order_release);
    size_.store(bytes.size(), std::memory_order_release);
    sequence_.fetch_add(1, std::memory_order_release);
    return true;
}

std::vector<std::uint8_t> SnapshotSlot::read() const {
    std::vector<std::uint8_t> out;
    out.reserve(capacity_);
    for (;;) {
        std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before % 2 != 0) continue;
        // Acquire loads keep the second look at the count after the copy.
        std::size_t size = size_.load(std::memory_order_acquire);
        if (size > capacity_) continue;
        out.resize(size);
        for (std::size_t i = 0; i < size; ++i) out[i] = bytes_[i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_acquire) == before) return out;
    }
}

}  // namespace talvo

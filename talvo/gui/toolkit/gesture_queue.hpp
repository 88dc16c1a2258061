#pragma once

// Parameter gestures on their way from the GUI thread to the thread that
// talks to the host's event lists: a bounded single-producer single-consumer
// ring. The consumer side never allocates, locks or blocks.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace talvo::gui {

struct GestureRecord {
    enum class Kind : std::uint8_t { Begin, Value, End };
    Kind kind = Kind::Begin;
    std::uint32_t param_id = 0;
    double value = 0.0;
    friend bool operator==(const GestureRecord&, const GestureRecord&) = default;
};

class GestureQueue {
public:
    static constexpr std::size_t k_capacity = 1024;

    // Producer. False when full (nothing is written).
    bool try_push(const GestureRecord& record) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == k_capacity) return false;
        slots_[head % k_capacity] = record;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    // Consumer: the oldest record without removing it, then its removal.
    std::optional<GestureRecord> peek() const noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail) return std::nullopt;
        return slots_[tail % k_capacity];
    }
    void pop() noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) != tail) tail_.store(tail + 1, std::memory_order_release);
    }

private:
    std::array<GestureRecord, k_capacity> slots_{};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace talvo::gui

#pragma once

// A value set at most once by any thread and read without blocking: the
// writer publishes with a release store, readers check with an acquire load
// and only then read the value.

#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quorl::editor {

template <typename T>
requires std::is_trivially_copyable_v<T>
class OnceCell {
public:
    // Stores `value` unless the cell is set (or being set); true when stored.
    bool set(const T& value) noexcept {
        std::uint8_t expected = k_empty;
        if (!state_.compare_exchange_strong(expected, k_writing, std::memory_order_relaxed)) return false;
        value_ = value;
        state_.store(k_ready, std::memory_order_release);
        return true;
    }

    std::optional<T> get() const noexcept {
        if (state_.load(std::memory_order_acquire) != k_ready) return std::nullopt;
        return value_;
    }

private:
    static constexpr std::uint8_t k_empty = 0, k_writing = 1, k_ready = 2;
    std::atomic<std::uint8_t> state_{k_empty};
    T value_{};
};

}  // namespace quorl::editor

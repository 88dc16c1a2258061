#pragma once

// Generation counter of committed host recalls. A state restore observes the
// generation, validates, then commits (generation + 1); the audio thread later
// checks that the recall it was told about is exactly the one committed.

#include <atomic>
#include <cstdint>
#include <optional>

namespace talvo {

class RecallOwner {
public:
    // The current generation; none once the owner is closed. Never blocks.
    std::optional<std::uint64_t> observe() const noexcept {
        if (closed_.load(std::memory_order_acquire)) return std::nullopt;
        return generation_.load(std::memory_order_acquire);
    }
    // True exactly when the generation equals `generation` (never for all ones
    // and never once closed).
    bool is_current_generation(std::uint64_t generation) const noexcept {
        if (generation == UINT64_MAX || closed_.load(std::memory_order_acquire)) return false;
        return generation_.load(std::memory_order_acquire) == generation;
    }
    // Advances the generation by one; returns the new generation.
    std::uint64_t commit() noexcept { return generation_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    void close() noexcept { closed_.store(true, std::memory_order_release); }

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace talvo

#pragma once

// The generation counter of committed host recalls. A state restore observes
// the generation before it validates a recall and commits afterwards, which
// advances the generation by one; the audio thread accepts a recall note only
// when the generation is exactly one past the one the note carries.

#include <atomic>
#include <cstdint>
#include <optional>

namespace quorl_state {

class RecallOwner {
public:
    RecallOwner() = default;
    RecallOwner(const RecallOwner&) = delete;
    RecallOwner& operator=(const RecallOwner&) = delete;

    // The current generation, or none once the owner is closed. Never blocks.
    std::optional<std::uint64_t> observe() const noexcept;

    // True exactly when the owner is open and its generation equals
    // `generation`; never for the all-ones value.
    bool is_current_generation(std::uint64_t generation) const noexcept;

    // Marks one recall as committed; returns the new generation.
    std::uint64_t commit() noexcept;

    // After close, observe gives none and no generation is current.
    void close() noexcept;

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace quorl_state

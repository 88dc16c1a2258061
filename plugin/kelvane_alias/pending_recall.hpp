#pragma once

// The note a state restore leaves for the audio thread: 0 for nothing pending,
// else (generation << 2) | tag with tag 1 Legacy, 2 Current. The generation is
// the recall owner's generation when the recall was validated; the audio
// thread accepts the note only after exactly that recall was committed.

#include <atomic>
#include <cstdint>
#include <optional>

#include "plugin/kelvane_alias/recall_source.hpp"
#include "plugin/state/recall_owner.hpp"

namespace kelvane_alias {

inline constexpr std::uint64_t k_generation_limit = std::uint64_t{1} << 62;

class PendingRecall {
public:
    PendingRecall() = default;
    PendingRecall(const PendingRecall&) = delete;
    PendingRecall& operator=(const PendingRecall&) = delete;

    // Stores generation × 4 + tag, or 0 when there is no source or the
    // generation does not fit below 2^62. Called by the restoring thread.
    void note(std::optional<RecallSource> source, std::uint64_t generation) noexcept;

    // Gives the source and clears the word when the owner's generation is one
    // past the noted one. A note whose recall is validated but not yet
    // committed (generation equal) stays in place and gives none; any other
    // word (overtaken, owner closed, tags 0 and 3) is cleared and gives none.
    std::optional<RecallSource> take(const quorl_state::RecallOwner& owner) noexcept;

    // take, plus what it saw: the word it left behind and the owner's
    // generation it checked against. A caller that reads parameter values
    // after the take and then finds either changed knows a restore ran
    // meanwhile.
    struct Taken {
        std::optional<RecallSource> source;
        std::uint64_t word_left;
        std::optional<std::uint64_t> generation;
    };
    Taken take_observed(const quorl_state::RecallOwner& owner) noexcept;

    std::uint64_t word() const noexcept { return word_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> word_{0};
};

}  // namespace kelvane_alias

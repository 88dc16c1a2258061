#include "plugin/kelvane_alias/pending_recall.hpp"

namespace kelvane_alias {

void PendingRecall::note(std::optional<RecallSource> source, std::uint64_t generation) noexcept {
    std::uint64_t word = 0;
    if (source && generation < k_generation_limit) {
        const std::uint64_t tag = *source == RecallSource::Legacy ? 1 : 2;
        word = generation * 4 + tag;
    }
    word_.store(word, std::memory_order_release);
}

std::optional<RecallSource> PendingRecall::take(const quorl_state::RecallOwner& owner) noexcept {
    return take_observed(owner).source;
}

PendingRecall::Taken PendingRecall::take_observed(const quorl_state::RecallOwner& owner) noexcept {
    std::uint64_t word = word_.load(std::memory_order_acquire);
    const std::uint64_t loaded = word;
    const std::optional<std::uint64_t> current = owner.observe();
    if (word == 0) return {std::nullopt, 0, current};
    const std::uint64_t tag = word & 3;
    const std::uint64_t generation = word >> 2;
    if (current && (tag == 1 || tag == 2)) {
        if (*current == generation + 1) {
            // A newer note that arrives meanwhile stays for the next call.
            // (word_left is the word this call decided on, so the caller sees the change.)
            if (!word_.compare_exchange_strong(word, 0, std::memory_order_acq_rel))
                return {std::nullopt, loaded, current};
            return {tag == 1 ? RecallSource::Legacy : RecallSource::Current, 0, current};
        }
        // Validated, not yet committed: the restore is still on its way.
        // Dropping the note here would lose which parameter the state carries.
        if (*current == generation) return {std::nullopt, word, current};
    }
    // Overtaken, owner closed, or not a note at all.
    if (!word_.compare_exchange_strong(word, 0, std::memory_order_acq_rel)) return {std::nullopt, loaded, current};
    return {std::nullopt, 0, current};
}

}  // namespace kelvane_alias

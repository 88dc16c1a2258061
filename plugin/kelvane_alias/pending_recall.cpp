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
    std::uint64_t word = word_.load(std::memory_order_acquire);
    if (word == 0) return std::nullopt;
    const std::uint64_t tag = word & 3;
    const std::uint64_t generation = word >> 2;
    if (tag == 1 || tag == 2) {
        if (owner.is_current_generation(generation + 1)) {
            // A newer note that arrives meanwhile stays for the next call.
            if (!word_.compare_exchange_strong(word, 0, std::memory_order_acq_rel)) return std::nullopt;
            return tag == 1 ? RecallSource::Legacy : RecallSource::Current;
        }
        // Validated, not yet committed: the restore is still on its way.
        // Dropping the note here would lose which parameter the state carries.
        if (owner.is_current_generation(generation)) return std::nullopt;
    }
    // Overtaken, never committed before a later commit, or not a note at all.
    word_.compare_exchange_strong(word, 0, std::memory_order_acq_rel);
    return std::nullopt;
}

}  // namespace kelvane_alias

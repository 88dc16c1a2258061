#include "plugin/lib/reconcile_kelvane.hpp"

#include "plugin/lib/rounding.hpp"

namespace quorl {

kelvane_alias::KelvanePair reconcile_kelvane(QuorlParams& params,
                                             std::optional<kelvane_alias::KelvanePair> last) noexcept {
    // The take and the two reads are not one atomic step, and a state restore
    // (note, commit, then the values) may run in between. Take first: the note
    // is published after the previous restore's values, so the reads see at
    // least those. Then, if a restore noted or committed a recall since the
    // take, the values may be half restored and that recall's note is still
    // to come: write nothing now and decide on the next call.
    const quorl_state::RecallOwner& owner = *params.recall_owner();
    const auto taken = params.pending_recall().take_observed(owner);
    const std::int64_t drop_read = params.drop();
    const std::int64_t legacy_read = params.legacy_drop();
    const auto d = static_cast<std::int32_t>(clamp_i64(drop_read, -12, 0));
    const auto l = static_cast<std::int32_t>(clamp_i64(legacy_read, -12, 0));
    if (params.pending_recall().word() != taken.word_left || owner.observe() != taken.generation) {
        return last.value_or(kelvane_alias::KelvanePair{d, l});
    }
    const auto source = taken.source;
    const kelvane_alias::KelvanePair next = kelvane_alias::reconcile_recall(d, l, last, source);
    // A host, the editor or a state restore may write either parameter while
    // this runs: store only over the value that was read, so a newer write is
    // kept and the next call sees it as a move.
    if (next.drop != d) params.replace_normalized(k_drop_id, drop_read, kelvane_alias::normalized(next.drop));
    if (next.legacy != l) {
        params.replace_normalized(k_legacy_drop_id, legacy_read, kelvane_alias::legacy_normalized(next.legacy));
    }
    return next;
}

}  // namespace quorl

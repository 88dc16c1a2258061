#include "plugin/lib/reconcile_kelvane.hpp"

#include "plugin/lib/rounding.hpp"

namespace quorl {

kelvane_alias::KelvanePair reconcile_kelvane(QuorlParams& params,
                                             std::optional<kelvane_alias::KelvanePair> last) noexcept {
    const std::int64_t drop_read = params.drop();
    const std::int64_t legacy_read = params.legacy_drop();
    const auto d = static_cast<std::int32_t>(clamp_i64(drop_read, -12, 0));
    const auto l = static_cast<std::int32_t>(clamp_i64(legacy_read, -12, 0));
    const auto source = params.pending_recall().take(*params.recall_owner());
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

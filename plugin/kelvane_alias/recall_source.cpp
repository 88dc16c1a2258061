/*
 * Decides from the ids in a recalled value list which drop parameter leads.
 */
#include "plugin/kelvane_alias/recall_source.hpp"

namespace kelvane_alias {

std::string_view to_string(RecallSource source) noexcept {
    return source == RecallSource::Legacy ? "Legacy" : "Current";
}

std::optional<RecallSource> recall_source_of(std::span<const quorl_state::ParamValue> values) noexcept {
    bool legacy = false;
    for (const auto& entry : values) {
        // Id 103 wins wherever it stands, so finding id 17 first must not end the search.
        if (entry.id == k_drop_id) return RecallSource::Current;
        if (entry.id == k_legacy_drop_id) legacy = true;
    }
    if (legacy) return RecallSource::Legacy;
    return std::nullopt;
}

}  // namespace kelvane_alias

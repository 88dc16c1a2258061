#pragma once

// Keeps the current drop (id 103, −12..=0) and the hidden legacy drop (id 17,
// −6..=0) in step: after a recall the parameter the state carried leads,
// otherwise the one that moved since the last decision.

#include <cstdint>
#include <optional>
#include <string>

#include "plugin/kelvane_alias/recall_source.hpp"

namespace kelvane_alias {

struct KelvanePair {
    std::int32_t drop;
    std::int32_t legacy;

    bool operator==(const KelvanePair&) const = default;
};
std::string to_string(const KelvanePair& pair);  // "KelvanePair { drop: -3, legacy: -3 }"

// (clamp(drop, −12, 0) + 12) / 12
double normalized(std::int32_t drop) noexcept;
// (clamp(legacy, −6, 0) + 6) / 6
double legacy_normalized(std::int32_t legacy) noexcept;
// clamp(x, 0, 1) × 6 rounded half away from zero, minus 6; NaN gives −6.
std::int32_t legacy_semitones(double x) noexcept;

// The new (drop, legacy) pair for the current values d and l.
KelvanePair reconcile_recall(std::int32_t d, std::int32_t l, std::optional<KelvanePair> last,
                             std::optional<RecallSource> source) noexcept;

}  // namespace kelvane_alias

/*
 * Converts both drop parameters to and from host units and settles which of the two leads when
 * they disagree. The explicit recall source is consulted first, then the movement since the last
 * pair.
 */
#include "plugin/kelvane_alias/alias.hpp"

#include <cmath>

#include "platform/text_form.hpp"

namespace kelvane_alias {
namespace {

std::int32_t clamp_i32(std::int32_t value, std::int32_t lo, std::int32_t hi) noexcept {
    return value < lo ? lo : (value > hi ? hi : value);
}

// The legacy range ends at -6, so a deeper drop is held there: -9 gives {-9, -6}, while -3 gives
// {-3, -3}.
KelvanePair drop_leads(std::int32_t d) noexcept { return {d, d > -6 ? d : -6}; }
KelvanePair legacy_leads(std::int32_t l) noexcept { return {l, l}; }

}  // namespace

std::string to_string(const KelvanePair& pair) {
    return platform::text_fields("KelvanePair",
                                 {{"drop", platform::to_text(pair.drop)}, {"legacy", platform::to_text(pair.legacy)}});
}

double normalized(std::int32_t drop) noexcept { return (clamp_i32(drop, -12, 0) + 12) / 12.0; }

double legacy_normalized(std::int32_t legacy) noexcept { return (clamp_i32(legacy, -6, 0) + 6) / 6.0; }

std::int32_t legacy_semitones(double x) noexcept {
    // NaN would pass both comparisons below unchanged, and converting it to an integer is
    // undefined.
    if (std::isnan(x)) return -6;
    const double unit = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    return static_cast<std::int32_t>(std::round(unit * 6.0)) - 6;
}

KelvanePair reconcile_recall(std::int32_t d, std::int32_t l, std::optional<KelvanePair> last,
                             std::optional<RecallSource> source) noexcept {
    if (source == RecallSource::Legacy) return legacy_leads(l);
    if (source == RecallSource::Current) return drop_leads(d);
    if (last) {
        const bool drop_moved = d != last->drop;
        const bool legacy_moved = l != last->legacy;
        if (!drop_moved && !legacy_moved) return {d, l};
        if (!drop_moved) return legacy_leads(l);
        // Both moved: a drop of 0 beside a nonzero legacy lets legacy lead, so 0 and -4 after {-7,
        // -6} give {-4, -4}.
        if (legacy_moved && d == 0 && l != 0) return legacy_leads(l);
        return drop_leads(d);
    }
    if (d == 0 && l != 0) return legacy_leads(l);
    return drop_leads(d);
}

}  // namespace kelvane_alias

/*
 * Builds one period of a sine once in the constructor, then answers phase lookups by blending two
 * neighbouring entries.
 */
#include "effects/amp_chain/sine_table.hpp"

#include <cmath>
#include <numbers>

namespace orvel_full_dsp {

SineTable::SineTable() : entries_(k_entries) {
    for (std::size_t i = 0; i < k_entries; ++i) {
        entries_[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 4096.0));
    }
}

float SineTable::at_phase(double phase) const noexcept {
    const double position = phase * static_cast<double>(k_entries);
    // Written as a negation so that NaN, which fails every ordered comparison, also returns here
    // and never reaches the index conversion.
    if (!(position > 0.0)) return entries_[0];
    if (position >= static_cast<double>(k_entries)) return entries_[0];
    const double whole = std::floor(position);
    const auto i = static_cast<std::size_t>(whole);
    const float fraction = static_cast<float>(position - whole);
    const float a = entries_[i];
    // Entry 4095 blends toward 0, the sine at the full turn.
    const float b = i + 1 < k_entries ? entries_[i + 1] : 0.0f;
    return a + fraction * (b - a);
}

}  // namespace orvel_full_dsp

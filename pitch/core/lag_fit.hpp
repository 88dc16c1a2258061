#pragma once

// The fine step both pitch trackers take after a coarse period proposal: the
// local minimum of the squared difference between the newest audio and the
// audio a lag before it, nearest the proposal, with its fractional lag.

#include <algorithm>
#include <array>
#include <cstddef>

namespace orvel_core {

struct LagFit {
    bool found = false;         // a minimum inside the search span
    double lag = 0.0;           // samples
    float aperiodicity = 1.0f;  // difference over the stretches' energy: 0 repeats, about 1 is noise
};

// Walks downhill one sample at a time from `centre`, staying strictly inside
// (low, high), then fits a parabola through the minimum and its two
// neighbours. `difference(lag, &energy)` gives the squared difference at a
// whole lag and the energy of the two stretches; an energy at or below
// `energy_floor` reads as aperiodic. Nothing is found while the difference
// still falls at the edge of the span. A difference with
// `around(lag, differences, energies)`, which gives lag - 1, lag and lag + 1
// at once (each as the single calls would), is read three lags a pass: the
// centre with its neighbours, then the next three lags the walk heads for
// while they lie within [low, high].
template <typename Difference>
LagFit fit_lag_downhill(std::size_t centre, std::size_t low, std::size_t high, float energy_floor,
                        const Difference& difference) noexcept {
    constexpr bool k_three_at_once = requires(std::array<float, 3> & three) {
        difference.around(centre, three, three);
    };
    // The lags read in the last pass of three: first_read .. first_read + 2.
    std::size_t first_read = 0;
    std::array<float, 3> differences{}, energies{};
    const auto read = [&](std::size_t lag, float* energy, std::size_t centre_of_three) noexcept {
        if constexpr (k_three_at_once) {
            if (first_read == 0 || lag < first_read || lag > first_read + 2) {
                if (centre_of_three < low + 1 || centre_of_three + 1 > high) return difference(lag, energy);
                difference.around(centre_of_three, differences, energies);
                first_read = centre_of_three - 1;
            }
            *energy = energies[lag - first_read];
            return differences[lag - first_read];
        } else {
            (void)centre_of_three;
            return difference(lag, energy);
        }
    };
    LagFit fit;
    std::size_t lag = centre;
    float energy = 0.0f, below_energy = 0.0f, above_energy = 0.0f;
    if constexpr (k_three_at_once) {
        difference.around(centre, differences, energies);
        first_read = centre - 1;
    }
    float here = read(lag, &energy, centre);
    float below = read(lag - 1, &below_energy, centre);
    float above = read(lag + 1, &above_energy, centre);
    while (below < here && lag - 1 > low) {
        above = here;
        here = below;
        energy = below_energy;
        lag -= 1;
        below = read(lag - 1, &below_energy, lag - 2);
    }
    while (above < here && lag + 1 < high) {
        below = here;
        here = above;
        energy = above_energy;
        lag += 1;
        above = read(lag + 1, &above_energy, lag + 2);
    }
    if (below < here || above < here) return fit;

    // The parabola through the three differences gives the fractional lag
    // and the difference at it (the whole lag can be half a sample off,
    // which for a short period is far from a perfect repeat).
    fit.found = true;
    const double a = below, b = here, c = above;
    const double den = a + c - 2.0 * b;
    double offset = 0.0;
    double least = b;
    if (den > 0.0) {
        offset = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
        least = std::max(0.0, b - 0.25 * (a - c) * offset);
    }
    fit.lag = static_cast<double>(lag) + offset;
    fit.aperiodicity = energy > energy_floor ? static_cast<float>(least / static_cast<double>(energy)) : 1.0f;
    return fit;
}

}  // namespace orvel_core

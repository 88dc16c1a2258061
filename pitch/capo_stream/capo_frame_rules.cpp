/*
 * Turns a frame's magnitudes into ascending spectral peaks, links these to the previous frame's
 * peaks and tells which regions hold an onset. The geometry check and window fill set a stream up
 * beforehand.
 */
#include "pitch/capo_stream/capo_frame_rules.hpp"

#include <cmath>

#include "platform/fatal.hpp"

namespace orvel_capo::frame_rules {

platform::ComplexFft64 checked_transform(const CapoStreamConfig& config) {
    const std::uint64_t n = config.analysis_frames;
    const std::uint64_t h = config.hop_frames;
    if (n < 4 || !is_power_of_two(n) || h == 0 || n % h != 0) {
        platform::fatal("capo stream geometry", to_string(config));
    }
    auto transform = platform::ComplexFft64::plan(n);
    if (!transform) platform::fatal("capo stream transform plan", platform::to_string(transform.error()));
    return std::move(*transform);
}

void fill_hann(double* window, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n rather than n - 1 makes the window periodic: n = 4 gives 0, 0.5, 1, 0.5.
        window[i] = 0.5 - 0.5 * std::cos(k_two_pi * static_cast<double>(i) / static_cast<double>(n));
    }
}

std::size_t find_peaks(const double* magnitude, std::size_t half, double largest, std::uint64_t* peaks) noexcept {
    const double floor = k_peak_floor * largest;
    std::size_t count = 0;
    for (std::size_t k = 1; k < half; ++k) {
        const double m = magnitude[k];
        // Strict below but not above, so a two-bin plateau counts once, at its lower bin: 1, 3, 3,
        // 1 from bin 0 gives bin 1.
        if (m > floor && m > magnitude[k - 1] && m >= magnitude[k + 1]) peaks[count++] = k;
    }
    return count;
}

bool region_onset(const double* magnitude, const double* previous_magnitude, std::size_t lo, std::size_t hi) noexcept {
    double now = 0.0;
    double before = 0.0;
    for (std::size_t o = lo; o < hi; ++o) now += magnitude[o];
    for (std::size_t o = lo; o < hi; ++o) before += previous_magnitude[o];
    before *= k_onset_factor;
    // After silence `before` is 0, so any magnitude is an onset, while silence after silence is
    // not.
    return now > before;
}

// Peaks must come in ascending order with one cursor started at 0 per frame, as it only moves
// forward. With previous peaks 10 and 14, peak 12 leaves it at 1 and the tie goes to 10.
std::size_t match_previous_peak(const std::uint64_t* previous_peaks, std::size_t previous_count, std::size_t peak,
                                std::size_t& cursor) noexcept {
    while (cursor < previous_count && previous_peaks[cursor] <= peak) ++cursor;
    std::size_t best = k_no_match;
    std::uint64_t best_distance = 0;
    if (cursor > 0) {
        const std::uint64_t below = previous_peaks[cursor - 1];
        if (peak - below <= k_match_distance) {
            best = below;
            best_distance = peak - below;
        }
    }
    if (cursor < previous_count) {
        const std::uint64_t above = previous_peaks[cursor];
        const std::uint64_t distance = above - peak;
        if (distance <= k_match_distance && (best == k_no_match || distance < best_distance)) best = above;
    }
    return best;
}

}  // namespace orvel_capo::frame_rules

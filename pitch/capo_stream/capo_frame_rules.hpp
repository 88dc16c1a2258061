#pragma once

// The constants and rules of a capo stream's frames, shared by the single
// stream and the drop set so that both compute the same bits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>

#include "pitch/capo_stream/capo_stream.hpp"
#include "platform/batch_math.hpp"
#include "platform/fft/complex_fft.hpp"

namespace orvel_capo::frame_rules {

inline constexpr double k_two_pi = 2.0 * std::numbers::pi;
// A bin is a peak candidate only above this share of the frame's largest magnitude.
inline constexpr double k_peak_floor = 1e-5;
// A frame whose smallest magnitude exceeds this share of the largest is flat.
inline constexpr double k_flat_share = 0.999999;
// A region restarts its phase when it holds more than this many times the
// previous frame's magnitude (an onset).
inline constexpr double k_onset_factor = 3.0;
// Previous peaks farther than this many bins do not continue a peak's phase.
inline constexpr std::uint64_t k_match_distance = 2;
// No previous peak continues this one.
inline constexpr std::size_t k_no_match = static_cast<std::size_t>(-1);

inline bool is_power_of_two(std::uint64_t v) noexcept { return v != 0 && (v & (v - 1)) == 0; }

// The pi turn of odd bins (the frame is not centred).
inline double odd_turn(std::size_t bin) noexcept { return (bin & 1) != 0 ? std::numbers::pi : 0.0; }

inline double wrap(double v) noexcept { return platform::batch_math::wrap_phase_scalar(v); }

// The transform of a geometry; stops the program when it is not a power of
// two N >= 4 with a hop that divides it, or when the plan fails.
platform::ComplexFft64 checked_transform(const CapoStreamConfig& config);

// window[i] = 0.5 - 0.5 cos(2 pi i / n) for i < n.
void fill_hann(double* window, std::size_t n) noexcept;

// Zeroed storage for one prepare call: after the first refusal nothing more
// is taken, and the error carries the whole request.
class StorageRequest {
public:
    explicit StorageRequest(std::uint64_t requested_samples) noexcept : requested_(requested_samples) {}

    template <typename T>
    void take(experimental_live::LiveStorage<T>& into, std::size_t count) noexcept {
        if (!ok_) return;
        auto storage = try_zeroed_storage<T>(count, requested_);
        if (!storage) {
            ok_ = false;
            return;
        }
        into = std::move(*storage);
    }
    bool ok() const noexcept { return ok_; }
    CapoStreamPrepareError error() const noexcept { return CapoStreamPrepareError::storage_unavailable(requested_); }

private:
    std::uint64_t requested_;
    bool ok_ = true;
};

// Keeps the smallest and largest magnitude of a frame, bin k = 0 first.
inline void track_range(std::size_t k, double m, double& smallest, double& largest) noexcept {
    if (k == 0) {
        smallest = largest = m;
    } else {
        if (m < smallest) smallest = m;
        if (m > largest) largest = m;
    }
}

// The peaks among bins 1..half-1 (above the floor share of `largest`, above
// the bin below, at least the bin above) into `peaks`; returns their count.
std::size_t find_peaks(const double* magnitude, std::size_t half, double largest, std::uint64_t* peaks) noexcept;

// Region bounds of peak j: from halfway to the previous peak to halfway to
// the next one, the whole spectrum's ends for the first and last.
inline std::pair<std::size_t, std::size_t> region_of(const std::uint64_t* peaks, std::size_t j, std::size_t count,
                                                     std::size_t half) noexcept {
    const std::size_t b = peaks[j];
    const std::size_t lo = j == 0 ? 0 : (peaks[j - 1] + b + 1) / 2;
    const std::size_t hi = j + 1 == count ? half + 1 : (b + peaks[j + 1] + 1) / 2;
    return {lo, hi};
}

// Whether bins lo..hi-1 hold more than k_onset_factor times what they held
// in the previous frame.
bool region_onset(const double* magnitude, const double* previous_magnitude, std::size_t lo, std::size_t hi) noexcept;

// The previous peak that continues `peak`: of the last previous peak at or
// below it and the next one, the closer within the match distance (the lower
// on a tie), or k_no_match. `cursor` counts the previous peaks at or below
// the current peak.
std::size_t match_previous_peak(const std::uint64_t* previous_peaks, std::size_t previous_count, std::size_t peak,
                                std::size_t& cursor) noexcept;

// An output sample from its overlap sums: 0 where either is not finite, the
// weight is not positive, or the quotient does not fit a float.
inline float overlap_sample(double numerator, double denominator) noexcept {
    if (!(std::isfinite(numerator) && denominator > 0.0 && std::isfinite(denominator))) return 0.0f;
    const auto y = static_cast<float>(numerator / denominator);
    return std::isfinite(y) ? y : 0.0f;
}

}  // namespace orvel_capo::frame_rules

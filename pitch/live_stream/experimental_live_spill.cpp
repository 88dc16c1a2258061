// The skirts of the partials the model leaves out, moved with their own
// partials rather than with the regions they reach into.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_numbers.hpp"
#include "pitch/live_stream/experimental_live_stream.hpp"

namespace experimental_live {

namespace {

// How many bins past its region's edge an unmodelled partial's skirt is
// taken along with it, for a neighbour `gap` bins away: a quarter of the gap,
// the nearer half of the neighbour's share, where most of what the skirt
// leaves there lies (its transform falls by 2 to 3 dB per bin past the
// edge), from 1 to 6 bins.
std::uint64_t spill_reach(std::uint64_t gap) noexcept { return std::clamp<std::uint64_t>(gap / 4, 1, 6); }

// Peaks closer than this (in bins) share their bins too much for the level
// at one of them to tell its partial's amplitude.
constexpr std::uint64_t k_spill_spacing = 4;
// A peak whose frequency lies this far from its bin, or farther, is the
// skirt of a partial elsewhere, not a partial.
constexpr double k_spill_own_partial_bins = 0.75;
// Partials under this share of the strongest peak's magnitude (-34 dB) keep
// their skirts where they are: what they leave beside their neighbours lies
// under -52 dB of it.
constexpr double k_spill_level = 0.02;

// Where the move puts the bins of a run moved by `delta`: bin from + j goes
// to bins base + j (weight 1 - t) and base + j + 1 (weight t).
struct Landing {
    std::int64_t base;
    float low_weight, high_weight;
};

Landing landing_of(std::uint64_t from, double delta) noexcept {
    const double position = static_cast<double>(from) + delta;
    const double first = std::floor(position);
    const double t = position - first;
    return {static_cast<std::int64_t>(first), static_cast<float>(1.0 - t), static_cast<float>(t)};
}

// z (referred to the window centre and turned) added at bin c with weight w
// by the move's rule: dropped beyond N/2, folded back mirrored below 0.
inline void add_moved(std::int64_t c, Complex32 z, float w, const Complex32* reference, Complex32* shifted,
                      std::int64_t half) noexcept {
    if (w == 0.0f || c > half || c < -half) return;
    const auto bin = static_cast<std::uint64_t>(c < 0 ? -c : c);
    const Complex32 moved = multiply(c >= 0 ? z : conjugate(z), conjugate(reference[bin]));
    shifted[bin] = Complex32(shifted[bin].real() + moved.real() * w, shifted[bin].imag() + moved.imag() * w);
}

// z added at bins c (weight 1 - t) and c + 1 (weight t), both inside 0..N/2.
inline void add_inside(std::int64_t c, Complex32 z, const Landing& landing, const Complex32* reference,
                       Complex32* shifted) noexcept {
    const auto bin = static_cast<std::uint64_t>(c);
    const Complex32 low = multiply(z, conjugate(reference[bin]));
    const Complex32 high = multiply(z, conjugate(reference[bin + 1]));
    shifted[bin] = Complex32(shifted[bin].real() + low.real() * landing.low_weight,
                             shifted[bin].imag() + low.imag() * landing.low_weight);
    shifted[bin + 1] = Complex32(shifted[bin + 1].real() + high.real() * landing.high_weight,
                                 shifted[bin + 1].imag() + high.imag() * landing.high_weight);
}

}  // namespace

// A partial the model leaves out moves with its region, but its skirt
// reaches past the region's edge into the neighbour's, and the move shifts
// and turns that share with the neighbour: it sounds (1 - ratio) times the
// partials' distance away from both, a line beside every unmodelled partial
// of a tone with many. Its share in the first bins past each edge
// (spill_reach) is estimated from the level at its own bin (its amplitude there over
// the window's transform) and moved over: taken out where the neighbour's
// move put it and added where its own move puts it. Partials closer than
// k_spill_spacing bins to the neighbour keep their skirts where they are.
//
// The move runs this for the peaks whose regions each of its calls
// finished, so that the work spreads over the calls as the regions do.
void ExperimentalLiveStream::move_spill(std::uint64_t first, std::uint64_t end) noexcept {
    const std::uint64_t count = latched_shift_ != 0 ? peak_count_ : 0;
    if (count < 2 || first >= end) return;
    const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);
    const auto half = static_cast<std::int64_t>(config_.analysis_frames() / 2);
    const Complex32* const reference = reference_rotation_.data();
    Complex32* const shifted = shifted_spectrum_.data();
    const double* const model_re = components_->model_re().data();
    const double* const model_im = components_->model_im().data();
    const Complex32* const table = spill_transform_.data();
    constexpr auto table_middle = static_cast<std::int64_t>(32 * k_spill_table_bins);
    constexpr std::int64_t table_last = 2 * table_middle;
    auto turn_of = [&](std::uint64_t i) { return std::complex<double>(move_cos_[i], move_sin_[i]); };
    // Partials under k_spill_level of the strongest (a selected peak) leave
    // too little in their neighbours' bins to matter.
    double strongest = 0.0;
    for (std::uint64_t s = 0; s < selected_count_; ++s)
        strongest = std::max(strongest, magnitudes_[peaks_[selected_peaks_[s]]]);
    const double least = k_spill_level * strongest;
    std::uint64_t next_selected = 0;
    while (next_selected < selected_count_ && selected_peaks_[next_selected] < first) ++next_selected;
    for (std::uint64_t i = first; i < end; ++i) {
        if (next_selected < selected_count_ && selected_peaks_[next_selected] == i) {
            ++next_selected;
            continue;
        }
        const std::uint64_t k = peaks_[i];
        if (!(magnitudes_[k] >= least)) continue;
        const double nu = bin_frequencies_[k];
        if (!(std::abs(nu - static_cast<double>(k)) < k_spill_own_partial_bins)) continue;
        // The window's transform W(b - nu) at bin b: the nearest of the
        // table's entries (1/32 bin apart) is close enough here; farther
        // than the table reaches, the skirt is left where it is.
        const auto entry = static_cast<std::int64_t>(std::round(-32.0 * nu)) + table_middle;
        auto transform_at = [&](std::uint64_t b) {
            const std::int64_t j = entry + 32 * static_cast<std::int64_t>(b);
            return j >= 0 && j <= table_last ? table[j] : Complex32();
        };
        const auto own_transform = std::complex<double>(transform_at(k));
        const std::complex<double> own_level =
            std::complex<double>(multiply(spectrum_[k], reference[k])) - std::complex<double>(model_re[k], model_im[k]);
        if (!(std::norm(own_transform) > 0.0)) continue;
        const std::complex<double> amplitude = own_level / own_transform;
        std::uint64_t lo = 0, hi = 0;
        peak_region(i, lo, hi);
        const std::complex<double> own = amplitude * turn_of(i);
        const double own_delta = (ratio - 1.0) * nu;
        auto take_over = [&](std::uint64_t from, std::uint64_t to, std::uint64_t neighbour) {
            const std::complex<double> theirs = -amplitude * turn_of(neighbour);
            const Landing mine = landing_of(from, own_delta);
            const Landing their = landing_of(from, (ratio - 1.0) * bin_frequencies_[peaks_[neighbour]]);
            const auto own32 = Complex32(own), theirs32 = Complex32(theirs);
            const auto span = static_cast<std::int64_t>(to - from);
            const bool inside =
                mine.base >= 0 && mine.base + span < half && their.base >= 0 && their.base + span < half;
            for (std::uint64_t b = from; b < to; ++b) {
                const Complex32 w = transform_at(b);
                const auto j = static_cast<std::int64_t>(b - from);
                const Complex32 z_own = multiply(own32, w), z_theirs = multiply(theirs32, w);
                if (inside) {
                    add_inside(mine.base + j, z_own, mine, reference, shifted);
                    add_inside(their.base + j, z_theirs, their, reference, shifted);
                    continue;
                }
                add_moved(mine.base + j, z_own, mine.low_weight, reference, shifted, half);
                add_moved(mine.base + j + 1, z_own, mine.high_weight, reference, shifted, half);
                add_moved(their.base + j, z_theirs, their.low_weight, reference, shifted, half);
                add_moved(their.base + j + 1, z_theirs, their.high_weight, reference, shifted, half);
            }
        };
        if (i > 0 && k - peaks_[i - 1] >= k_spill_spacing) {
            const std::uint64_t below = i - 1;
            const std::uint64_t below_lo = below == 0 ? 0 : (peaks_[below - 1] + peaks_[below] + 1) / 2;
            const std::uint64_t reach = spill_reach(k - peaks_[below]);
            take_over(lo > below_lo + reach ? lo - reach : below_lo, lo, below);
        }
        if (i + 1 < count && peaks_[i + 1] - k >= k_spill_spacing) {
            const std::uint64_t above = i + 1;
            const std::uint64_t above_hi =
                above + 1 == peak_count_ ? config_.half_spectrum_bins() : (peaks_[above] + peaks_[above + 1] + 1) / 2;
            take_over(hi, std::min(above_hi, hi + spill_reach(peaks_[above] - k)), above);
        }
    }
}

// The window's transform near its centre, from the model's finer table:
// entry q of the offset -nu (q = -32 nu) lies in its row q mod 32 at (q /
// 32) mod N, and bin b of it b entries on; W(j / 32) is entry j at bin 0.
void ExperimentalLiveStream::fill_spill_transform() noexcept {
    const std::uint64_t frames = config_.analysis_frames();
    const std::span<const double> re = components_->transform_re();
    const std::span<const double> im = components_->transform_im();
    const std::uint64_t stride = re.size() / components::k_table_oversampling;
    const auto middle = static_cast<std::int64_t>(32 * k_spill_table_bins);
    for (std::int64_t j = -middle; j <= middle; ++j) {
        const std::uint64_t at =
            static_cast<std::uint64_t>(j & 31) * stride + (static_cast<std::uint64_t>(j >> 5) & (frames - 1));
        spill_transform_[static_cast<std::uint64_t>(j + middle)] =
            Complex32(static_cast<float>(re[at]), static_cast<float>(im[at]));
    }
}

}  // namespace experimental_live

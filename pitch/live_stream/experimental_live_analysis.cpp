#include "pitch/live_stream/experimental_live_stream.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_numbers.hpp"
#include "platform/batch_math.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/portable_math.hpp"

namespace experimental_live {

namespace {

// frame[i] = source[i] * window[i].
[[gnu::always_inline]] inline void apply_window_loop(const float* __restrict source, const float* __restrict window,
                                                     float* __restrict frame, std::uint64_t count) noexcept {
    for (std::uint64_t i = 0; i < count; ++i) frame[i] = source[i] * window[i];
}

void apply_window(const float* source, const float* window, float* frame, std::uint64_t count) noexcept {
    platform::run_cloned<apply_window_loop>(source, window, frame, count);
}

// The magnitudes (in double) of `bins` interleaved complex values, and their
// largest and smallest value apart from NaNs, folded into largest / smallest.
// Magnitudes are never negative and never -0, so per-lane extremes combine to
// the same values as one pass in order.
[[gnu::always_inline]] inline void measure_magnitudes_loop(const float* __restrict spectrum,
                                                           double* __restrict magnitudes, std::uint64_t bins,
                                                           double& largest, double& smallest) noexcept {
    for (std::uint64_t k = 0; k < bins; ++k) {
        const double re = static_cast<double>(spectrum[2 * k]);
        const double im = static_cast<double>(spectrum[2 * k + 1]);
        magnitudes[k] = std::sqrt(re * re + im * im);
    }
    constexpr std::uint64_t lanes = 8;
    double high[lanes], low[lanes];
    for (std::uint64_t j = 0; j < lanes; ++j) {
        high[j] = largest;
        low[j] = smallest;
    }
    std::uint64_t k = 0;
    for (; k + lanes <= bins; k += lanes) {
        for (std::uint64_t j = 0; j < lanes; ++j) {
            const double m = magnitudes[k + j];
            high[j] = m > high[j] ? m : high[j];
            low[j] = m < low[j] ? m : low[j];
        }
    }
    for (; k < bins; ++k) {
        const double m = magnitudes[k];
        high[0] = m > high[0] ? m : high[0];
        low[0] = m < low[0] ? m : low[0];
    }
    for (std::uint64_t j = 0; j < lanes; ++j) {
        largest = high[j] > largest ? high[j] : largest;
        smallest = low[j] < smallest ? low[j] : smallest;
    }
}

void measure_magnitudes(const float* spectrum, double* magnitudes, std::uint64_t bins, double& largest,
                        double& smallest) noexcept {
    platform::run_cloned<measure_magnitudes_loop>(spectrum, magnitudes, bins, largest, smallest);
}

// Adds to sums[j] the sums of weight[k] v^j samples[k] over k < count, j =
// 0, 1, 2, v = (first + k - centre) * scale, in sixteen single-precision
// lanes, each summing every sixteenth product. Each lane's v advances by
// sixteen steps at a time. Single precision keeps the fitted offset within
// about 1e-5 of the frame's level, far below what it is taken out for.
[[gnu::always_inline]] inline void offset_sums_loop(const float* __restrict weight, const float* __restrict samples,
                                                    std::uint64_t count, std::uint64_t first, double centre,
                                                    double scale, double* __restrict sums) noexcept {
    constexpr std::uint64_t lanes = 16;
    float s0[lanes] = {}, s1[lanes] = {}, s2[lanes] = {}, v[lanes];
    const double start = (static_cast<double>(first) - centre) * scale;
    for (std::uint64_t j = 0; j < lanes; ++j) v[j] = static_cast<float>(start + static_cast<double>(j) * scale);
    const auto stride = static_cast<float>(static_cast<double>(lanes) * scale);
    std::uint64_t k = 0;
    for (; k + lanes <= count; k += lanes) {
        for (std::uint64_t j = 0; j < lanes; ++j) {
            const float value = weight[k + j] * samples[k + j];
            s0[j] += value;
            s1[j] += v[j] * value;
            s2[j] += v[j] * v[j] * value;
            v[j] += stride;
        }
    }
    for (; k < count; ++k) {
        const double value = static_cast<double>(weight[k]) * static_cast<double>(samples[k]);
        const double at = start + static_cast<double>(k) * scale;
        sums[0] += value;
        sums[1] += at * value;
        sums[2] += at * at * value;
    }
    for (std::uint64_t j = 0; j < lanes; ++j) {
        sums[0] += static_cast<double>(s0[j]);
        sums[1] += static_cast<double>(s1[j]);
        sums[2] += static_cast<double>(s2[j]);
    }
}

void offset_sums(const float* weight, const float* samples, std::uint64_t count, std::uint64_t first, double centre,
                 double scale, double* sums) noexcept {
    platform::run_cloned<offset_sums_loop>(weight, samples, count, first, centre, scale, sums);
}

// spectrum[i] -= c0 t0[i] + c1 t1[i] + c2 t2[i] over interleaved complex
// values taken as floats.
[[gnu::always_inline]] inline void subtract_offset_spectrum_loop(float* __restrict spectrum, const float* __restrict t0,
                                                                 const float* __restrict t1, const float* __restrict t2,
                                                                 float c0, float c1, float c2,
                                                                 std::uint64_t count) noexcept {
    for (std::uint64_t i = 0; i < count; ++i) spectrum[i] -= c0 * t0[i] + c1 * t1[i] + c2 * t2[i];
}

void subtract_offset_spectrum(float* spectrum, const float* tables, std::uint64_t count, const double* c) noexcept {
    platform::run_cloned<subtract_offset_spectrum_loop>(spectrum, tables, tables + count, tables + 2 * count,
                                                        static_cast<float>(c[0]), static_cast<float>(c[1]),
                                                        static_cast<float>(c[2]), count);
}

// Whether the frame's whole spectrum (`spectrum` plus the offset's, c_j
// times the tables) has the same magnitude at every one of `bins` bins, to
// within 1e-6 of the largest (NaNs aside): an impulse alone. Any other
// spectrum shows two different magnitudes within its first few bins.
bool whole_spectrum_is_flat(const std::complex<float>* spectrum, const std::complex<float>* tables, std::uint64_t bins,
                            const double* c) noexcept {
    double largest = 0.0;
    double smallest = std::numeric_limits<double>::infinity();
    for (std::uint64_t k = 0; k < bins; ++k) {
        std::complex<double> x(spectrum[k]);
        for (std::size_t j = 0; j < 3; ++j) x += c[j] * std::complex<double>(tables[j * bins + k]);
        const double m = platform::portable_math::abs(x);
        largest = m > largest ? m : largest;
        smallest = m < smallest ? m : smallest;
        if (!(smallest > 0.999999 * largest)) return false;
    }
    return true;
}

}  // namespace

// The analysis of a frame, in three steps: its spectrum; its peaks and the
// strongest of them for the fit; per peak the frequency and the phase offset
// the move applies.
void ExperimentalLiveStream::analysis_step() noexcept {
    if (config_.amortize_frame_work()) {
        const std::uint64_t hop = config_.hop_frames();
        copy_ring_to_snapshot(hop, config_.analysis_frames() - hop);
    }
    transform_frame();
    schedule_.step_done();
}

void ExperimentalLiveStream::peaks_step() noexcept {
    keep_previous_phase_offsets();
    find_peaks();
    schedule_.weigh_peaks(peak_count_, latched_shift_ != 0);
    // The shifted spectrum starts empty (the bins above N/2 always are).
    std::fill_n(shifted_spectrum_.data(), config_.half_spectrum_bins(), Complex32{});
    select_strongest_peaks();
    schedule_.step_done();
}

// The phases run in two calls: the phase advances of the peaks and the
// frequencies and phase offsets of their lower half, then those of the upper
// half and the wrap.
void ExperimentalLiveStream::phases_step() noexcept {
    const double alpha =
        k_two_pi * static_cast<double>(config_.hop_frames()) / static_cast<double>(config_.analysis_frames());
    const std::uint64_t half = peak_count_ / 2;
    if (schedule_.calls_done() == 0) {
        measure_phase_advances(alpha);
        phase_offsets_of_peaks(0, half, alpha);
        schedule_.call_done();
        return;
    }
    phase_offsets_of_peaks(half, peak_count_, alpha);
    wrap_phase_offsets();
    drop_duplicate_starts();
    // Until an accepted fit models them, this frame's peaks hold no component.
    for (std::uint64_t i = 0; i < peak_count_; ++i)
        component_phases_[peaks_[i]] = std::numeric_limits<double>::quiet_NaN();
    schedule_.step_done();
}

// The frequencies of peaks first..end and their phase offsets before
// wrapping (in peak_turns_, where their advances were), and those of the
// selected ones among them.
void ExperimentalLiveStream::phase_offsets_of_peaks(std::uint64_t first, std::uint64_t end, double alpha) noexcept {
    const double ratio = platform::portable_math::semitone_ratio(latched_shift_);
    std::uint64_t cursor = 0;
    std::uint64_t next_selected = 0;
    while (next_selected < selected_count_ && selected_peaks_[next_selected] < first) ++next_selected;
    for (std::uint64_t i = first; i < end; ++i) {
        const std::uint64_t k = peaks_[i];
        const bool onset = peak_onset(i);
        std::uint64_t matched_bin = 0;
        const bool matched = match_previous_peak(k, cursor, matched_bin);
        const bool continued = latched_shift_ != 0 && !onset && matched;
        // A partial the previous frame's fit modelled keeps the frequency the
        // fit gave it: where a stronger partial lies a few bins away, the
        // skirt of that one swings the phase advance at this peak by up to a
        // bin either way from frame to frame, while the fit, which models
        // both, starts from there and only corrects the drift since.
        const FittedPartial* const fitted = previous_component_at(continued, matched_bin);
        const double frequency =
            fitted != nullptr ? limit(fitted->frequency, static_cast<double>(k) - 0.9, static_cast<double>(k) + 0.9)
                              : peak_frequency(i, alpha);
        bin_frequencies_[k] = frequency;

        // The phase offset before wrapping (0 wraps to itself); the advance
        // measured for this peak is no longer needed.
        double offset = 0.0;
        if (continued) offset = alpha * frequency * (ratio - 1.0) + previous_phase_offsets_[matched_bin];
        peak_turns_[i] = offset;

        if (next_selected < selected_count_ && selected_peaks_[next_selected] == i) {
            selected_frequencies_[next_selected] = frequency;
            selected_previous_phases_[next_selected] =
                continued ? component_phases_[matched_bin] : std::numeric_limits<double>::quiet_NaN();
            const double none = std::numeric_limits<double>::quiet_NaN();
            selected_previous_amplitudes_[next_selected] =
                fitted != nullptr ? fitted->amplitude : std::complex<double>(none, none);
            selected_previous_frames_[next_selected] = fitted != nullptr ? fitted->frames : 0;
            selected_previous_bins_[next_selected] = matched_bin;
            ++next_selected;
        }
    }
}

// How far apart (in bins) two fit starts must lie for the fit to keep them
// apart. Two selected peaks can start on one partial: a peak whose own
// estimate points beyond its bin (the skirt of a stronger partial a bin or
// two away, its start clamped 0.9 bin from its bin) or a peak kept from the
// previous frame beside the one that now holds the partial, both continuing
// the same component. The two components then share the partial and cross
// within the fit's four steps (starts 0.43 and 0.97 bin apart, 330 Hz and
// 367 Hz of a held low D chord at 44.1 kHz), the fit is refused and the
// frame plays no model: every component's region moves it for a frame,
// which is a click, and every component loses its held weight in the next
// frame's selection.
constexpr double k_fit_start_distance = 1.0;

// Only starts on a settled component are merged: one the fit has held for a
// whole analysis window. While a note fills the window its peaks and their
// estimates move from frame to frame, and the fit holds most close starts
// apart anyway.
std::uint64_t ExperimentalLiveStream::settled_component_frames() const noexcept {
    return config_.analysis_frames() / config_.hop_frames();
}

// Of two selected peaks whose starts lie within k_fit_start_distance, one of
// them on a settled component, the one whose component the fit has held
// for fewer frames leaves the selection (the higher one on a tie): its peak
// stays a peak and its region moves it.
void ExperimentalLiveStream::drop_duplicate_starts() noexcept {
    const std::uint64_t settled = settled_component_frames();
    std::uint64_t kept = 0;
    for (std::uint64_t s = 0; s < selected_count_; ++s) {
        if (kept > 0 && same_start(kept - 1, s, settled)) {
            if (selected_previous_frames_[s] <= selected_previous_frames_[kept - 1]) continue;
            --kept;
        }
        selected_peaks_[kept] = selected_peaks_[s];
        selected_frequencies_[kept] = selected_frequencies_[s];
        selected_phases_[kept] = selected_phases_[s];
        selected_previous_phases_[kept] = selected_previous_phases_[s];
        selected_previous_amplitudes_[kept] = selected_previous_amplitudes_[s];
        selected_previous_frames_[kept] = selected_previous_frames_[s];
        selected_previous_bins_[kept] = selected_previous_bins_[s];
        ++kept;
    }
    selected_count_ = kept;
}

// Whether selected peaks a < b start the fit on the same component: both
// continue one component of the previous frame's fit, settled for at least
// `settled` frames, and their starts lie within k_fit_start_distance.
bool ExperimentalLiveStream::same_start(std::uint64_t a, std::uint64_t b, std::uint64_t settled) const noexcept {
    const std::uint64_t frames_a = selected_previous_frames_[a], frames_b = selected_previous_frames_[b];
    return frames_a > 0 && frames_b > 0 && std::max(frames_a, frames_b) >= settled &&
           selected_previous_bins_[a] == selected_previous_bins_[b] &&
           selected_frequencies_[b] - selected_frequencies_[a] < k_fit_start_distance;
}

// The component the previous frame's fit modelled at its peak `bin`, when
// this frame's peak continues that peak; else null.
const FittedPartial* ExperimentalLiveStream::previous_component_at(bool continued, std::uint64_t bin) const noexcept {
    if (!continued) return nullptr;
    for (std::uint64_t c = 0; c < previous_component_count_; ++c)
        if (previous_components_[c].bin == bin) return &previous_components_[c];
    return nullptr;
}

// Windows the frame, oldest sample first, and transforms it. The frame is
// real, so only the bins 0..N/2 are computed: the others are their conjugates
// and nothing reads them. The oldest sample sits at `oldest` of the ring: the
// frame is the ring's tail followed by its head.
void ExperimentalLiveStream::transform_frame() noexcept {
    const std::uint64_t frames = config_.analysis_frames();
    const std::span<const float> source = frame_source();
    const std::uint64_t oldest = frame_source_oldest() & (frames - 1);
    const std::uint64_t tail = frames - oldest;
    apply_window(source.data() + oldest, analysis_window_.data(), frame_scratch_.data(), tail);
    apply_window(source.data(), analysis_window_.data() + tail, frame_scratch_.data() + tail, frames - tail);
    forward_fft_.forward(frame_scratch_.span(), spectrum_.span().first(config_.half_spectrum_bins()));
    fit_frame_offset(source, oldest);
}

// A slowly changing offset under the frame (a string's fading offset, a
// control voltage's drift) is fitted to its samples as a constant, a slope
// and a curvature when the frame is to be shifted, and its spectrum (the
// analysis window times the fitted curve) is taken out of the frame's
// spectrum that the peaks, the spectral fit and the move see. Left in, the
// window's skirt carries the offset into the lowest peaks' bins: the move
// shifts and turns that share with the peak, and the fit takes it as part of
// the lowest partial, whose oscillator then plays it as a line at
// (1 - ratio) times the partial's frequency. The fit weighs the samples with a window whose
// sidelobes stay below -90 dB, so that the partials leave the fitted offset
// alone; the overlap-add puts the offset back unshifted.
void ExperimentalLiveStream::fit_frame_offset(std::span<const float> source, std::uint64_t oldest) noexcept {
    frame_offset_taken_ = latched_shift_ != 0;
    std::fill(std::begin(frame_offset_), std::end(frame_offset_), 0.0);
    if (!frame_offset_taken_) return;
    const std::uint64_t frames = config_.analysis_frames();
    const std::uint64_t tail = frames - oldest;
    const double scale = 1.0 / static_cast<double>(frames);
    double sums[k_offset_terms] = {};
    const float* weight = offset_weights_.data();
    offset_sums(weight, source.data() + oldest, tail, 0, offset_centre_, scale, sums);
    offset_sums(weight + tail, source.data(), frames - tail, tail, offset_centre_, scale, sums);
    for (std::size_t r = 0; r < k_offset_terms; ++r) {
        double c = 0.0;
        for (std::size_t j = 0; j < k_offset_terms; ++j) c += offset_inverse_gram_[r * k_offset_terms + j] * sums[j];
        frame_offset_[r] = c;
    }
    const std::uint64_t bins = config_.half_spectrum_bins();
    subtract_offset_spectrum(reinterpret_cast<float*>(spectrum_.data()),
                             reinterpret_cast<const float*>(offset_spectra_.data()), 2 * bins, frame_offset_);
}

// The offsets of the previous frame. Only those at its peaks are ever read (a
// match is always a previous peak).
void ExperimentalLiveStream::keep_previous_phase_offsets() noexcept {
    for (std::uint64_t i = 0; i < previous_peak_count_; ++i) {
        const std::uint64_t at = previous_peaks_[i];
        previous_phase_offsets_[at] = phase_offsets_[at];
    }
}

// The peaks' floor, as a share of the frame's largest magnitude (-46 dB). A
// partial under the floor is no peak: its bins belong to the region of the
// nearest peak and move by that peak's shift, so it sounds (1 - ratio) times
// their distance away from where it belongs. The upper partials of a low
// string with overtones falling as 1 / h lie 30 to 40 dB under its
// fundamental; above them all the highest peak's region reaches to the top
// bin and takes every weaker one along.
constexpr double k_peak_floor = 0.005;

// The floor of the peaks kept from the previous frame (add_hidden_peaks), as
// a share of the largest magnitude (-34 dB): higher than the peaks' own. On a
// held chord the weak upper partials beat with their neighbours' skirts, and
// kept through every frame they are no local maxima, each one takes bins
// from a stronger neighbour's region and the fit's share of a partial it
// barely sees; at the peaks' own floor that left a bed 5 to 9 dB higher
// between the low partials of a six-string chord.
constexpr double k_hidden_peak_floor = 0.02;

// The magnitudes and the peaks: local maxima above k_peak_floor of the
// largest magnitude (NaNs aside); a flat spectrum has none.
void ExperimentalLiveStream::find_peaks() noexcept {
    const std::uint64_t frames = config_.analysis_frames();
    double largest = 0.0;
    double smallest = std::numeric_limits<double>::infinity();
    measure_magnitudes(reinterpret_cast<const float*>(spectrum_.data()), magnitudes_.data(),
                       config_.half_spectrum_bins(), largest, smallest);
    std::uint64_t count = 0;
    // An impulse alone: its whole spectrum is flat, whatever share of it the
    // offset took.
    const bool flat = frame_offset_taken_ ? whole_spectrum_is_flat(spectrum_.data(), offset_spectra_.data(),
                                                                   config_.half_spectrum_bins(), frame_offset_)
                                          : smallest > 0.999999 * largest;
    if (!flat) {
        const double floor_level = k_peak_floor * largest;
        const double* const magnitudes = magnitudes_.data();
        std::uint64_t* const peaks = peaks_.data();
        for (std::uint64_t k = 1; k + 1 < frames / 2; ++k) {
            // Without a branch: the slot past the last peak is written and
            // taken only when k is a peak.
            const double m = magnitudes[k];
            const bool peak = (m > floor_level) & (m > magnitudes[k - 1]) & (m >= magnitudes[k + 1]);
            peaks[count] = k;
            count += peak ? 1 : 0;
        }
        count = add_hidden_peaks(count, k_hidden_peak_floor * largest);
    }
    peak_count_ = count;
}

// Peaks that are no local maxima. Two partials about two bins apart beat: in
// the frames where the stronger one's skirt swallows the weaker one, the
// weaker one is no local maximum; its bins then belong to the stronger one's
// region and move by that one's shift, so for those frames it sounds at the
// wrong pitch, and its phase offset starts again when it reappears. A peak
// of the previous frame with no peak within a bin of it now stays a peak when
// it lies at least two bins from the peaks around it and within
// k_skirt_reach bins of one of them, above the peaks' floor, and either
// holds more than the most their skirts can leave there or was a partial of
// the previous frame's fit (modelled_partial). The skirts' bound holds for
// every offset of the partials from their
// bins, so a partial whose magnitude their skirts happen to lower in this
// frame (they beat with it at the distance of their frequencies) falls under
// it; a partial the fit just measured does not vanish within a hop, and when
// it fades, so does its fitted level. (Far from any peak, what swallows a
// partial is no partial: near 0 Hz it is a fading offset, whose bins the move
// leaves where they are.) The hidden peaks are merged into `peaks`
// (strict_count of them so far) in bin order; returns the new count.
std::uint64_t ExperimentalLiveStream::add_hidden_peaks(std::uint64_t strict_count, double floor_level) noexcept {
    if (strict_count == 0) return 0;
    const double* const m = magnitudes_.data();
    std::uint64_t* const peaks = peaks_.data();
    auto skirt = [&](std::uint64_t peak, std::uint64_t b) {
        const std::uint64_t d = peak > b ? peak - b : b - peak;
        return m[peak] * skirt_bound_[std::min(d, k_skirt_reach)];
    };
    std::uint64_t hidden = 0;
    std::uint64_t above = 0;  // the first peak above the previous frame's peak
    std::uint64_t component = 0;
    for (std::uint64_t j = 0; j < previous_peak_count_ && hidden < k_max_hidden_peaks; ++j) {
        const std::uint64_t b = previous_peaks_[j];
        while (above < strict_count && peaks[above] <= b) ++above;
        const bool has_below = above > 0, has_above = above < strict_count;
        if ((has_below && b - peaks[above - 1] < 2) || (has_above && peaks[above] - b < 2)) continue;
        const bool near_below = has_below && b - peaks[above - 1] <= k_skirt_reach;
        const bool near_above = has_above && peaks[above] - b <= k_skirt_reach;
        if (!near_below && !near_above) continue;
        const double explained =
            (has_below ? skirt(peaks[above - 1], b) : 0.0) + (has_above ? skirt(peaks[above], b) : 0.0);
        while (component < previous_component_count_ && previous_components_[component].bin < b) ++component;
        const bool modelled = component < previous_component_count_ && previous_components_[component].bin == b &&
                              modelled_partial(previous_components_[component], floor_level);
        if (m[b] > floor_level && (modelled || m[b] > explained)) hidden_peaks_[hidden++] = b;
    }
    // Merged from the end: the write position never falls below the read one.
    std::uint64_t i = strict_count, j = hidden, w = strict_count + hidden;
    while (j > 0) {
        if (i > 0 && peaks[i - 1] > hidden_peaks_[j - 1]) {
            peaks[--w] = peaks[--i];
        } else {
            peaks[--w] = hidden_peaks_[--j];
        }
    }
    return strict_count + hidden;
}

// How far from its peak's bin a component of the previous frame's fit lies,
// at most, when it stays a peak as a partial. A partial near the middle
// between two bins peaks at the bin on a stronger neighbour's side whenever
// that one's skirt lifts it there, and the fit then puts it 0.75 to 0.85
// bin from the peak (330 Hz at 44.1 kHz, 30.65 bins, peaking at bins 30 and
// 31 in turn). Judged by k_own_partial_bins, it left the peaks in a frame
// where neither bin was a local maximum, and came back a frame later
// without the held weight, under a dozen held components: for the rest of
// the note its region moved it instead of its oscillator playing it (a held
// low D chord at 44.1 kHz: 2.6 to 10 dB more energy between its partials).
// Components the fit drew 0.9 bin away, toward a stronger neighbour, model
// that one's skirt: kept as peaks, they raise the bed under a strummed chord.
constexpr double k_held_partial_bins = 0.85;

// Whether a component of the previous frame's fit, at its peak's bin, was a
// partial standing above the peaks' floor: its fitted frequency within
// k_held_partial_bins of that bin, and its level |A| |W(0)| above the floor.
bool ExperimentalLiveStream::modelled_partial(const FittedPartial& p, double floor_level) const noexcept {
    return std::abs(p.frequency - static_cast<double>(p.bin)) < k_held_partial_bins &&
           std::abs(p.amplitude) * window_gain_ > floor_level;
}

// The strongest peaks (at most k_max_selected_peaks), listed in bin order,
// and the lowest peak whatever its level. A partial the fit leaves out is
// moved by its region alone, while its skirt reaches the bins of its
// neighbours: the share in the next peak's region moves and turns with that
// peak, and the share below the lowest region stays where it is. For the
// lowest partial, under a dozen stronger overtones (a bright low string),
// both shares sound as lines under the lowered note, at (2 ratio - 1) f and
// at f, where nothing else covers them. Modelled, its skirt is taken out of
// every bin the move sees and it plays as one component.
//
// The same holds for the next few low peaks of a chord: a plucked string's
// fundamental soon falls under its brighter overtones, and the skirts of the
// low partials, left to the move, sound as lines at f + (ratio - 1) f'
// beside the lowered partials (f' a neighbour's frequency, 3 to 4 bins
// away), a bed where a cabinet reproduces it. So among the lowest
// k_kept_low_peaks peaks, those whose place (the vertex of the parabola
// through the magnitudes around the peak) lies at least
// k_kept_peak_distance bins from the places of the peaks beside them keep
// their places in the selection too. A peak nearer to another is a pair the
// window barely resolves: its peaks come and go with the pair's beat, and
// kept only in some frames it would switch between the oscillator and the
// move.
//
// A peak within two bins of a component of the previous frame's fit counts
// k_held_component_weight times its magnitude: the magnitudes at the peaks of
// a chord's partials beat with each other's skirts by half or more from frame
// to frame, and a partial that drops out of the model for a frame is played
// by its region in that frame instead of by its oscillator, which does not
// match the oscillator's sound exactly: each change between the two is a
// click, which recurs at the rate of the beat.
//
// Eight low peaks rather than four: on a strummed chord the overtones of
// 0.7 to 2.5 kHz stand as high as the low partials and took the other slots,
// and the low partials left out (a six-string E chord's 330 Hz, 416 Hz and
// 495 Hz) reach with their skirts into the fit of the modelled ones beside
// them. The fitted phases of those then scattered by 0.02 to 0.06 rad from
// frame to frame (0.002 to 0.005 on a held chord), and the oscillators and
// the moved regions played that scatter as a grainy bed between the lowered
// partials, 15 to 25 dB over the input's. With eight kept, the bed under a
// strummed E chord falls by 2 to 6 dB at 44.1 and 48 kHz, and the one under
// the low D chord at 44.1 kHz (whose fifth and sixth low peaks are partials
// too) by 3 to 12 dB.
//
// A low peak within a bin of a component of the previous frame's fit keeps
// its slot even where it stands nearer its neighbours than
// k_kept_peak_distance: standing apart lets a low peak join the model, and
// continuing lets it stay. Judged afresh in every frame, the weaker low
// partials of a strummed chord, whose places and peaks swing with their
// neighbours' skirts, left the model and joined it again within a few
// frames (0.3 to 0.45 new low components a frame, 0.01 on a held chord),
// each time starting their oscillator on a fresh phase; kept while they
// continue, the bed under the chord falls by 2 to 5 dB at 44.1 and 48 kHz.
namespace {
// A peak's place in bins from the magnitudes around its bin k: the vertex of
// the parabola through them, or k itself where they form no parabola open
// downwards.
double magnitude_place(const double* m, std::uint64_t k) noexcept {
    const double below = m[k - 1], at = m[k], above = m[k + 1];
    const double curve = below - 2.0 * at + above;
    return static_cast<double>(k) + (curve < 0.0 ? limit(0.5 * (below - above) / curve, -0.5, 0.5) : 0.0);
}

constexpr std::uint64_t k_kept_low_peaks = 8;
constexpr double k_kept_peak_distance = 2.75;
}  // namespace

void ExperimentalLiveStream::select_strongest_peaks() noexcept {
    const std::uint64_t count = std::min<std::uint64_t>(peak_count_, k_max_selected_peaks);
    double levels[k_max_selected_peaks];
    for (std::uint64_t s = 0; s < count; ++s) {
        selected_peaks_[s] = s;
        levels[s] = selection_level(s);
    }
    // Slot 0 holds the lowest peak and is never given up; nor are the slots
    // of the low peaks that stand apart.
    bool kept[k_max_selected_peaks] = {};
    if (count > 0) kept[0] = true;
    const auto place = [this](std::uint64_t i) { return magnitude_place(magnitudes_.data(), peaks_[i]); };
    for (std::uint64_t i = 1; i < std::min(count, k_kept_low_peaks); ++i) {
        const double here = place(i);
        const bool apart_below = here - place(i - 1) >= k_kept_peak_distance;
        const bool apart_above = i + 1 == peak_count_ || place(i + 1) - here >= k_kept_peak_distance;
        kept[i] = (apart_below && apart_above) || continues_component(peaks_[i], 1);
    }
    for (std::uint64_t j = k_max_selected_peaks; j < peak_count_; ++j) {
        std::uint64_t weakest = count;
        for (std::uint64_t s = 1; s < count; ++s) {
            if (kept[s]) continue;
            if (weakest == count || levels[s] < levels[weakest]) weakest = s;
        }
        if (weakest == count) break;
        const double level = selection_level(j);
        if (level > levels[weakest]) {
            selected_peaks_[weakest] = j;
            levels[weakest] = level;
        }
    }
    std::sort(selected_peaks_.begin(), selected_peaks_.begin() + static_cast<std::ptrdiff_t>(count));
    selected_count_ = count;
}

// What peak i weighs in the selection.
double ExperimentalLiveStream::selection_level(std::uint64_t i) const noexcept {
    const std::uint64_t k = peaks_[i];
    const double m = magnitudes_[k];
    return continues_component(k, 2) ? k_held_component_weight * m : m;
}

// Whether a component of the previous frame's fit lies within `bins` bins of
// bin k.
bool ExperimentalLiveStream::continues_component(std::uint64_t k, std::uint64_t bins) const noexcept {
    for (std::uint64_t c = 0; c < previous_component_count_; ++c) {
        const std::uint64_t b = previous_components_[c].bin;
        if ((b > k ? b - k : k - b) <= bins) return true;
    }
    return false;
}

// How far (in bins) a neighbouring peak may lie for its skirt to be taken
// out of an unmodelled peak's bin before that one's phase advance is
// measured (the analysis window's transform is -21 dB at 3.5 bins). Under
// the held E chord lowered by 12 at 48 kHz, 4 bins left the least below its
// lowest partial: 4.1 dB over the input's, against 4.8 with 3 bins and 4.3
// with 8 or 12 (which also left 0.2 dB more between its partials).
namespace {
constexpr std::uint64_t k_cleaned_neighbour_bins = 4;
}  // namespace

// The phase advance of every peak since the previous frame, in batches, into
// peak_turns_: the angle of x_k conj(p_k), then its excess over the bin's own
// advance k alpha, wrapped. Peaks without a previous value are computed too
// and not used.
//
// A peak the fit leaves out moves with its region at the frequency its
// advance gives, and the skirt of a partial 3 to 4 bins away (-21 dB at 3.5
// bins) turns against it at their distance, swinging its advance by 0.5 to 1
// bin from frame to frame. The move's shift and the phase offset then swing
// with (1 - ratio) times that, twice as far at -12 as at -5, and the frame
// rate mirrors the swing into the gaps (a held E chord lowered by 12: 6.4 dB
// over the input's below its lowest partial, 4.1 with the skirts taken out).
// So for those peaks the skirts of the peaks beside them, each within
// k_cleaned_neighbour_bins, are taken out of both frames' values first: the
// neighbour's centre-referred value times W(k - nu) / W(kj - nu), nu its
// place, the same share in both frames. The fit's components keep the
// advance of the bin as it is: the fit starts from the frequency it gave them.
void ExperimentalLiveStream::measure_phase_advances(double alpha) noexcept {
    double* const turn_y = peak_turn_y_.data();
    double* const turn_x = peak_turn_x_.data();
    double* const turns = peak_turns_.data();
    const Complex32* const reference = reference_rotation_.data();
    const Complex32* const table = spill_transform_.data();
    constexpr auto table_middle = static_cast<std::int64_t>(32 * k_spill_table_bins);
    constexpr std::int64_t table_last = 2 * table_middle;
    const double* const m = magnitudes_.data();
    // W(offset) from the nearest of the table's entries (1/32 bin apart),
    // for offsets within k_cleaned_neighbour_bins + 1 (well inside the
    // table: the index truncates a positive number).
    const auto transform = [&](double offset) {
        const auto j = static_cast<std::int64_t>(32.0 * offset + (static_cast<double>(table_middle) + 0.5));
        return j >= 0 && j <= table_last ? std::complex<double>(table[j]) : std::complex<double>();
    };
    const auto referred = [&](const Complex32* spectrum, std::uint64_t b) {
        return std::complex<double>(multiply(spectrum[b], reference[b]));
    };
    std::uint64_t next_selected = 0;
    for (std::uint64_t i = 0; i < peak_count_; ++i) {
        const std::uint64_t k = peaks_[i];
        while (next_selected < selected_count_ && selected_peaks_[next_selected] < i) ++next_selected;
        const bool selected = next_selected < selected_count_ && selected_peaks_[next_selected] == i;
        const Complex32 xk = spectrum_[k];
        const Complex32 pk = previous_spectrum_[k];
        double xr = xk.real(), xi = xk.imag(), pr = pk.real(), pi = pk.imag();
        if (!selected) {
            std::complex<double> now = referred(spectrum_.data(), k);
            std::complex<double> before = referred(previous_spectrum_.data(), k);
            bool cleaned = false;
            for (const std::uint64_t j : {i - 1, i + 1}) {
                if (i == 0 && j == i - 1) continue;
                if (j >= peak_count_) continue;
                const std::uint64_t kj = peaks_[j];
                if ((kj > k ? kj - k : k - kj) > k_cleaned_neighbour_bins) continue;
                const double nu = magnitude_place(m, kj);
                if (!std::isfinite(nu)) continue;
                const std::complex<double> own = transform(static_cast<double>(kj) - nu);
                const double own_power = std::norm(own);
                if (!(own_power > 0.0)) continue;
                const std::complex<double> share =
                    transform(static_cast<double>(k) - nu) * std::conj(own) * (1.0 / own_power);
                now -= share * referred(spectrum_.data(), kj);
                before -= share * referred(previous_spectrum_.data(), kj);
                cleaned = true;
            }
            // Both values are referred by the same turn of bin k: their
            // product's angle is the bin's advance.
            if (cleaned) {
                xr = now.real();
                xi = now.imag();
                pr = before.real();
                pi = before.imag();
            }
        }
        turn_y[i] = xi * pr - xr * pi;
        turn_x[i] = xr * pr + xi * pi;
    }
    platform::batch_math::atan2(turn_y, turn_x, turns, peak_count_);
    for (std::uint64_t i = 0; i < peak_count_; ++i) turns[i] = turns[i] - static_cast<double>(peaks_[i]) * alpha;
    platform::batch_math::wrap_phase(turns, turns, peak_count_);
}

// The instantaneous frequency of peak i in bins, within 0.9 of its bin: from
// its phase advance, or, where the previous frame had no energy at the bin,
// from the parabola through the magnitudes around it.
double ExperimentalLiveStream::peak_frequency(std::uint64_t i, double alpha) const noexcept {
    const std::uint64_t k = peaks_[i];
    const Complex32 pk = previous_spectrum_[k];
    double frequency;
    const float previous_power = pk.real() * pk.real() + pk.imag() * pk.imag();
    if (previous_power <= 1.1754944e-38f) {
        const double below = magnitudes_[k - 1], at = magnitudes_[k], above = magnitudes_[k + 1];
        frequency = static_cast<double>(k) + limit(0.5 * (below - above) / (below - 2.0 * at + above), -0.5, 0.5);
    } else {
        frequency = static_cast<double>(k) + peak_turns_[i] / alpha;
    }
    return limit(frequency, static_cast<double>(k) - 0.9, static_cast<double>(k) + 0.9);
}

// An onset at peak i: its region holds more than three times the magnitude
// it held in the previous frame.
bool ExperimentalLiveStream::peak_onset(std::uint64_t i) const noexcept {
    std::uint64_t lo = 0, hi = 0;
    peak_region(i, lo, hi);
    double energy = 0.0, previous_energy = 0.0;
    for (std::uint64_t b = lo; b < hi; ++b) {
        energy += magnitudes_[b];
        previous_energy += previous_magnitudes_[b];
    }
    return energy > 3.0 * previous_energy;
}

// The previous frame's peak within 2 bins of bin k, the nearer of the two
// around k (the lower one on a tie). `cursor` walks the previous peaks
// upwards as the peaks of this frame are visited in bin order.
bool ExperimentalLiveStream::match_previous_peak(std::uint64_t k, std::uint64_t& cursor,
                                                 std::uint64_t& matched_bin) const noexcept {
    if (previous_peak_count_ == 0) return false;
    std::uint64_t j = cursor + 1;
    while (j < previous_peak_count_ && previous_peaks_[j] <= k) ++j;
    cursor = j - 1;
    auto distance = [k](std::uint64_t b) { return b > k ? b - k : k - b; };
    const std::uint64_t first = previous_peaks_[cursor];
    const bool first_ok = distance(first) <= 2;
    const bool has_second = cursor + 1 < previous_peak_count_;
    const std::uint64_t second = has_second ? previous_peaks_[cursor + 1] : 0;
    const bool second_ok = has_second && distance(second) <= 2;
    if (first_ok && !(second_ok && distance(second) < distance(first))) {
        matched_bin = first;
        return true;
    }
    if (second_ok) {
        matched_bin = second;
        return true;
    }
    return false;
}

// The phase offsets of the peaks (in peak_turns_), wrapped in one batch, at
// their bins and for the selected peaks.
void ExperimentalLiveStream::wrap_phase_offsets() noexcept {
    platform::batch_math::wrap_phase(peak_turns_.data(), peak_turns_.data(), peak_count_);
    for (std::uint64_t i = 0; i < peak_count_; ++i) phase_offsets_[peaks_[i]] = peak_turns_[i];
    for (std::uint64_t s = 0; s < selected_count_; ++s) selected_phases_[s] = peak_turns_[selected_peaks_[s]];
}

}  // namespace experimental_live

#include "pitch/capo_stream/capo_drop_set.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pitch/capo_stream/capo_frame_rules.hpp"
#include "platform/batch_math.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_capo {

using frame_rules::k_flat_share;
using frame_rules::k_two_pi;
using frame_rules::odd_turn;

PreparedCapoDropSet::PreparedCapoDropSet(const CapoStreamConfig& config, platform::ComplexFft64 transform) noexcept
    : config_(config),
      n_(static_cast<std::size_t>(config.analysis_frames)),
      h_(static_cast<std::size_t>(config.hop_frames)),
      bins_(n_ / 2 + 1),
      hop_phase_(k_two_pi * static_cast<double>(h_) / static_cast<double>(n_)),
      transform_(std::move(transform)) {
    for (std::size_t d = 0; d < k_drops; ++d) ratios_[d] = std::exp2(-static_cast<double>(d + 1) / 12.0);
}

std::expected<PreparedCapoDropSet, CapoStreamPrepareError> PreparedCapoDropSet::prepare(
    const CapoStreamConfig& config) {
    PreparedCapoDropSet s(config, frame_rules::checked_transform(config));
    frame_rules::StorageRequest request(PreparedCapoStream::requested_samples(config));
    const auto take = [&request]<typename T>(Storage<T>& into, std::size_t count) { request.take(into, count); };
    take(s.window_, s.n_);
    take(s.ring_, s.n_);
    take(s.denominator_, s.n_);
    take(s.spectrum_, s.n_);
    take(s.synthesis_, s.n_);
    take(s.pair_, 2 * s.bins_);
    take(s.previous_phase_, s.bins_);
    take(s.magnitude_, s.bins_);
    take(s.frequency_, s.bins_);
    take(s.previous_magnitude_, s.bins_);
    take(s.peaks_, s.bins_);
    take(s.previous_peaks_, s.bins_);
    take(s.matched_, s.bins_);
    take(s.restart_, s.bins_);
    take(s.peak_phase_, s.bins_);
    take(s.peak_cos_, s.bins_);
    take(s.peak_sin_, s.bins_);
    take(s.numerator_, k_drops * s.n_);
    take(s.synthesis_phase_, k_drops * s.bins_);
    take(s.previous_synthesis_phase_, k_drops * s.bins_);
    take(s.queue_, k_drops * s.h_);
    if (!request.ok()) return std::unexpected(request.error());

    frame_rules::fill_hann(s.window_.data(), s.n_);
    s.clock_.restart(s.n_, s.h_);
    return s;
}

std::expected<PreparedCapoDropSet, CapoStreamPrepareError> PreparedCapoDropSet::prepare_with_hop_offset(
    const CapoStreamConfig& config, std::uint64_t offset) {
    auto set = prepare(config);
    if (!set) return set;
    set->hop_offset_ = offset % set->h_;
    set->prime();
    return set;
}

// Fewer than H zeros go in (and as many silent outputs would come out), so
// the frames fall hop_offset samples later and no frame runs here.
void PreparedCapoDropSet::prime() noexcept {
    for (std::uint64_t i = 0; i < hop_offset_; ++i) ingest_sample(0.0f);
}

void PreparedCapoDropSet::reset() noexcept {
    ring_.fill(0.0f);
    numerator_.fill(0.0);
    denominator_.fill(0.0);
    queue_.fill(0.0f);
    queue_read_ = queue_write_ = queue_count_ = 0;
    spectrum_.fill({});
    synthesis_.fill({});
    pair_.fill({});
    previous_phase_.fill(0.0);
    synthesis_phase_.fill(0.0);
    magnitude_.fill(0.0);
    frequency_.fill(0.0);
    previous_magnitude_.fill(0.0);
    previous_synthesis_phase_.fill(0.0);
    peaks_.fill(0);
    previous_peaks_.fill(0);
    matched_.fill(0);
    restart_.fill(0);
    peak_phase_.fill(0.0);
    peak_cos_.fill(0.0);
    peak_sin_.fill(0.0);
    previous_peak_count_ = 0;
    clock_.restart(n_, h_);
    prime();
}

void PreparedCapoDropSet::process(std::span<const float> input, std::span<float> outputs, std::size_t stride) noexcept {
    if (input.size() > stride || input.size() > config_.max_block_frames || outputs.size() < k_drops * stride) {
        platform::fatal("capo drop set block within its stride", platform::to_text(input.size()));
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (queue_count_ == 0) {
            for (std::size_t d = 0; d < k_drops; ++d) outputs[d * stride + i] = 0.0f;
        } else {
            for (std::size_t d = 0; d < k_drops; ++d) outputs[d * stride + i] = queue_[d * h_ + queue_read_];
            queue_read_ = queue_read_ + 1 == h_ ? 0 : queue_read_ + 1;
            --queue_count_;
        }
        ingest_sample(input[i]);
    }
}

void PreparedCapoDropSet::ingest_sample(float x) noexcept {
    if (clock_.push(ring_.data(), n_, h_, x)) run_frame();
}

void PreparedCapoDropSet::run_frame() noexcept {
    // The ring from its oldest sample (at clock_.write) on, in two runs.
    const std::size_t oldest_run = n_ - clock_.write;
    for (std::size_t i = 0; i < oldest_run; ++i) spectrum_[i] = Complex(ring_[clock_.write + i] * window_[i], 0.0);
    for (std::size_t i = oldest_run; i < n_; ++i) spectrum_[i] = Complex(ring_[i - oldest_run] * window_[i], 0.0);
    transform_.forward(spectrum_.span(), spectrum_.span());

    double smallest = 0.0;
    double largest = 0.0;
    analyse_spectrum(smallest, largest);
    const std::size_t peak_count = find_peaks(largest);
    const bool flat = peak_count == 0 || smallest > k_flat_share * largest;
    if (!flat) continue_peaks(peak_count);

    const std::size_t p = clock_.overlap_position;
    const std::size_t wrap_at = n_ - p;
    for (std::size_t i = 0; i < n_; ++i) denominator_[i < wrap_at ? p + i : i - wrap_at] += window_[i] * window_[i];
    // Last frame's phases become the previous ones. The array they leave is
    // written at this frame's peaks, and only last frame's peaks are ever
    // read from the previous phases, so no copy is needed.
    std::swap(synthesis_phase_, previous_synthesis_phase_);
    for (std::size_t d = 0; d < k_drops; d += 2) {
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t drop = d + half;
            Complex* out = pair_.data() + half * bins_;
            if (flat) {
                std::copy_n(spectrum_.data(), bins_, out);
            } else {
                remap_peak_regions(drop, peak_count, out);
            }
        }
        synthesise_pair(d);
    }
    if (flat) {
        previous_peak_count_ = 0;
    } else {
        previous_peak_count_ = peak_count;
        std::swap(peaks_, previous_peaks_);
    }
    previous_magnitude_.copy_from(magnitude_);

    emit_hop();
    clock_.end_frame(n_, h_);
}

void PreparedCapoDropSet::analyse_spectrum(double& smallest, double& largest) noexcept {
    const double e = hop_phase_;
    // The phase advances beyond the bin's own, wrapped all at once.
    for (std::size_t k = 0; k < bins_; ++k) {
        const Complex x = spectrum_[k];
        const double m = std::hypot(x.real(), x.imag());
        const double phi = std::atan2(x.imag(), x.real());
        frequency_[k] = phi - previous_phase_[k] - e * static_cast<double>(k);
        previous_phase_[k] = phi;
        magnitude_[k] = m;
        frame_rules::track_range(k, m, smallest, largest);
    }
    platform::batch_math::wrap_phase(frequency_.data(), frequency_.data(), bins_);
    for (std::size_t k = 0; k < bins_; ++k) frequency_[k] = static_cast<double>(k) + frequency_[k] / e;
}

std::size_t PreparedCapoDropSet::find_peaks(double largest) noexcept {
    return frame_rules::find_peaks(magnitude_.data(), n_ / 2, largest, peaks_.data());
}

// Adds (re, im) times `weight` at a signed bin position of a spectrum of
// bins 0..half: a position below 0 Hz lands on its mirror bin conjugated; odd
// bins take the pi turn of the frame. Real arithmetic, as the complex product
// would do it for finite values.
inline void deposit(double* spectrum, std::size_t half, double position, double re, double im, double weight) noexcept {
    if (weight == 0.0) return;
    const double magnitude = std::fabs(position);
    if (!(magnitude <= static_cast<double>(half))) return;
    const auto bin = static_cast<std::size_t>(magnitude);
    double w_re = re * weight;
    double w_im = im * weight;
    if ((bin & 1) != 0) {
        w_re = -w_re;
        w_im = -w_im;
    }
    if (position < 0.0) w_im = -w_im;
    spectrum[2 * bin] += w_re;
    spectrum[2 * bin + 1] += w_im;
}

// Bins lo..hi-1 of `spectrum`, turned by (turn_re, turn_im), added to
// `moved` split between bins first + (o - lo) and the one above with weights
// 1 - fraction and fraction. The pi turns of the bin left and the bins
// reached cancel into one sign per target for the whole region.
inline void move_region(const double* spectrum, double* moved, std::size_t lo, std::size_t hi, std::size_t first,
                        double fraction, double turn_re, double turn_im) noexcept {
    const bool flip = ((lo ^ first) & 1) != 0;
    const double low_weight = flip ? -(1.0 - fraction) : 1.0 - fraction;
    const double high_weight = flip ? fraction : -fraction;
    double* out = moved + 2 * first;
    const double* in = spectrum + 2 * lo;
    for (std::size_t i = 0; i < hi - lo; ++i) {
        const double x_re = in[2 * i];
        const double x_im = in[2 * i + 1];
        const double a_re = x_re * turn_re - x_im * turn_im;
        const double a_im = x_re * turn_im + x_im * turn_re;
        out[2 * i] += a_re * low_weight;
        out[2 * i + 1] += a_im * low_weight;
        out[2 * i + 2] += a_re * high_weight;
        out[2 * i + 3] += a_im * high_weight;
    }
}

// For every peak: the previous peak whose phase it continues and whether it
// restarts instead (no match, or an onset in its region). The same for every
// drop.
void PreparedCapoDropSet::continue_peaks(std::size_t peak_count) noexcept {
    std::size_t cursor = 0;
    for (std::size_t j = 0; j < peak_count; ++j) {
        const auto [lo, hi] = frame_rules::region_of(peaks_.data(), j, peak_count, n_ / 2);
        const bool onset = frame_rules::region_onset(magnitude_.data(), previous_magnitude_.data(), lo, hi);
        const std::size_t matched =
            frame_rules::match_previous_peak(previous_peaks_.data(), previous_peak_count_, peaks_[j], cursor);
        matched_[j] = matched;
        restart_[j] = matched == frame_rules::k_no_match || onset ? 1 : 0;
    }
}

// The drop's moved spectrum (bins 0..N/2): every peak region moves by the
// peak's frequency change, its bins turned together by the peak's new phase.
// A bin's value is its analysed one times that turn (the magnitude and phase
// of the bin are those of the analysis, so no sine or cosine per bin).
void PreparedCapoDropSet::remap_peak_regions(std::size_t drop, std::size_t peak_count, Complex* out) noexcept {
    const double e = hop_phase_;
    const double r = ratios_[drop];
    double* synthesis_phase = synthesis_phase_.data() + drop * bins_;
    const double* previous_synthesis_phase = previous_synthesis_phase_.data() + drop * bins_;
    std::fill_n(out, bins_, Complex{});
    // std::complex<double> is laid out as two doubles (real, imaginary).
    const double* spectrum = reinterpret_cast<const double*>(spectrum_.data());
    double* moved = reinterpret_cast<double*>(out);
    const std::size_t half = n_ / 2;
    // Each peak's new phase (continued, or restarted at its analysed phase),
    // then the turn of its region, both for all peaks at once.
    double* turn_re = peak_cos_.data();
    double* turn_im = peak_sin_.data();
    double* phases = peak_phase_.data();
    for (std::size_t j = 0; j < peak_count; ++j) {
        const std::size_t b = peaks_[j];
        const double c = previous_phase_[b] + odd_turn(b);
        phases[j] = restart_[j] == 0 ? e * frequency_[b] * r + previous_synthesis_phase[matched_[j]] : c;
    }
    platform::batch_math::wrap_phase(phases, phases, peak_count);
    for (std::size_t j = 0; j < peak_count; ++j) {
        const std::size_t b = peaks_[j];
        synthesis_phase[b] = phases[j];
        phases[j] -= previous_phase_[b] + odd_turn(b);
    }
    platform::batch_math::sin_cos(phases, turn_im, turn_re, peak_count);

    for (std::size_t j = 0; j < peak_count; ++j) {
        const std::size_t b = peaks_[j];
        const auto [lo, hi] = frame_rules::region_of(peaks_.data(), j, peak_count, half);
        const double offset = (r - 1.0) * frequency_[b];
        const double start = static_cast<double>(lo) + offset;
        const double first = std::floor(start);
        if (first >= 0.0 && first + static_cast<double>(hi - lo) <= static_cast<double>(half) - 1.0) {
            move_region(spectrum, moved, lo, hi, static_cast<std::size_t>(first), start - first, turn_re[j],
                        turn_im[j]);
            continue;
        }
        // Near 0 Hz or the top of the spectrum: bin by bin, with mirroring.
        for (std::size_t o = lo; o < hi; ++o) {
            const double x_re = spectrum[2 * o];
            const double x_im = spectrum[2 * o + 1];
            double a_re = x_re * turn_re[j] - x_im * turn_im[j];
            double a_im = x_re * turn_im[j] + x_im * turn_re[j];
            if ((o & 1) != 0) {
                a_re = -a_re;
                a_im = -a_im;
            }
            const double t = static_cast<double>(o) + offset;
            const double f0 = std::floor(t);
            const double fr = t - f0;
            deposit(moved, half, f0, a_re, a_im, 1.0 - fr);
            deposit(moved, half, f0 + 1.0, a_re, a_im, fr);
        }
    }
}

// The moved spectra of two drops through one inverse transform (the first
// as its real part, the second as its imaginary part), overlap-added into
// their sums.
void PreparedCapoDropSet::synthesise_pair(std::size_t first) noexcept {
    const std::size_t half = n_ / 2;
    Complex* a = pair_.data();
    Complex* b = pair_.data() + bins_;
    a[0].imag(0.0);
    a[half].imag(0.0);
    b[0].imag(0.0);
    b[half].imag(0.0);
    // Z[k] = A[k] + i B[k] and Z[N - k] = conj(A[k]) + i conj(B[k]).
    for (std::size_t k = 0; k <= half; ++k)
        synthesis_[k] = Complex(a[k].real() - b[k].imag(), a[k].imag() + b[k].real());
    for (std::size_t k = 1; k < half; ++k) {
        synthesis_[n_ - k] = Complex(a[k].real() + b[k].imag(), b[k].real() - a[k].imag());
    }
    transform_.inverse(synthesis_.span(), synthesis_.span());

    double* first_numerator = numerator_.data() + first * n_;
    double* second_numerator = numerator_.data() + (first + 1) * n_;
    const std::size_t p = clock_.overlap_position;
    const double n = static_cast<double>(n_);
    const std::size_t wrap_at = n_ - p;
    for (std::size_t i = 0; i < n_; ++i) {
        const std::size_t q = i < wrap_at ? p + i : i - wrap_at;
        first_numerator[q] += window_[i] * synthesis_[i].real() / n;
        second_numerator[q] += window_[i] * synthesis_[i].imag() / n;
    }
}

void PreparedCapoDropSet::emit_hop() noexcept {
    const std::size_t p = clock_.overlap_position;
    const std::size_t wrap_at = n_ - p;
    for (std::size_t d = 0; d < k_drops; ++d) {
        double* numerator = numerator_.data() + d * n_;
        float* queue = queue_.data() + d * h_;
        std::size_t slot = queue_write_;
        for (std::size_t k = 0; k < h_; ++k) {
            const std::size_t q = k < wrap_at ? p + k : k - wrap_at;
            if (clock_.warm_up == 0) {
                queue[slot] = frame_rules::overlap_sample(numerator[q], denominator_[q]);
                slot = slot + 1 == h_ ? 0 : slot + 1;
            }
            numerator[q] = 0.0;
        }
    }
    for (std::size_t k = 0; k < h_; ++k) denominator_[k < wrap_at ? p + k : k - wrap_at] = 0.0;
    if (clock_.warm_up == 0) queue_count_ += h_;
}

}  // namespace orvel_capo

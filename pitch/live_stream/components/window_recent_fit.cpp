// WindowComponents: the time-domain refinement of the newest samples.

#include "pitch/live_stream/components/window_components.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pitch/live_stream/components/window_components_storage.hpp"
#include "platform/batch_math.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/portable_math.hpp"
#include "platform/text_form.hpp"

namespace experimental_live::components {

namespace {

// The phasors of every component advanced together over the recent samples
// (RecentPhasors). Each component runs exactly its own sequence of products
// and sums (the lanes never mix), so the sums equal those of one component at
// a time; the components only share the loop so that their multiplication
// chains overlap. The loop resumes from the phasors and sums it left, so the
// samples can be taken in parts with the same operations as in one go. A
// group is four lanes, one AVX2 register: wider groups are split into
// halves by the compiler, which then builds each sample's broadcast through
// memory.
constexpr std::size_t k_recent_lanes = 4;
static_assert(k_max_components == 6 * k_recent_lanes);

using RecentLanes [[gnu::vector_size(k_recent_lanes * sizeof(double))]] = double;

template <std::size_t G>
[[gnu::always_inline]] inline void correlate_groups(RecentPhasors& bank, const double* samples,
                                                    std::uint64_t length) noexcept {
    RecentLanes ph_re[G], ph_im[G], st_re[G], st_im[G], sc[G], ss[G];
    for (std::size_t g = 0; g < G; ++g) {
        std::memcpy(&ph_re[g], bank.phase_re + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&ph_im[g], bank.phase_im + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&st_re[g], bank.step_re + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&st_im[g], bank.step_im + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&sc[g], bank.sum_cos + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&ss[g], bank.sum_sin + g * k_recent_lanes, sizeof(RecentLanes));
    }
    for (std::uint64_t i = 0; i < length; ++i) {
        const double x = samples[i];
        for (std::size_t g = 0; g < G; ++g) {
            sc[g] += x * ph_re[g];
            ss[g] += x * ph_im[g];
            const RecentLanes next_re = ph_re[g] * st_re[g] - ph_im[g] * st_im[g];
            const RecentLanes next_im = ph_re[g] * st_im[g] + ph_im[g] * st_re[g];
            ph_re[g] = next_re;
            ph_im[g] = next_im;
        }
    }
    for (std::size_t g = 0; g < G; ++g) {
        std::memcpy(bank.phase_re + g * k_recent_lanes, &ph_re[g], sizeof(RecentLanes));
        std::memcpy(bank.phase_im + g * k_recent_lanes, &ph_im[g], sizeof(RecentLanes));
        std::memcpy(bank.sum_cos + g * k_recent_lanes, &sc[g], sizeof(RecentLanes));
        std::memcpy(bank.sum_sin + g * k_recent_lanes, &ss[g], sizeof(RecentLanes));
    }
}

// lanes is a multiple of k_recent_lanes up to k_max_components; lanes beyond
// the components hold zero phasors and stay zero.
[[gnu::always_inline]] inline void correlate_recent_loop(RecentPhasors& bank, const double* samples,
                                                         std::uint64_t length, std::size_t lanes) noexcept {
    switch (lanes / k_recent_lanes) {
        case 1: correlate_groups<1>(bank, samples, length); break;
        case 2: correlate_groups<2>(bank, samples, length); break;
        case 3: correlate_groups<3>(bank, samples, length); break;
        case 4: correlate_groups<4>(bank, samples, length); break;
        case 5: correlate_groups<5>(bank, samples, length); break;
        case 6: correlate_groups<6>(bank, samples, length); break;
        default: break;
    }
}

void correlate_recent(RecentPhasors& bank, const double* samples, std::uint64_t length, std::size_t lanes) noexcept {
    platform::run_cloned<correlate_recent_loop>(bank, samples, length, lanes);
}

// The samples' sum and their first moment about the middle of the span, in
// eight lanes (each lane's distance from the middle carried along).
struct RecentSums {
    double sum;
    double moment;
};

[[gnu::always_inline]] inline RecentSums recent_sums_loop(const double* __restrict x, std::uint64_t length) noexcept {
    constexpr std::uint64_t lanes = 8;
    const double first = -(static_cast<double>(length) - 1.0) / 2.0;
    double s[lanes] = {}, m[lanes] = {}, u[lanes];
    for (std::uint64_t j = 0; j < lanes; ++j) u[j] = first + static_cast<double>(j);
    std::uint64_t i = 0;
    for (; i + lanes <= length; i += lanes) {
        for (std::uint64_t j = 0; j < lanes; ++j) {
            s[j] += x[i + j];
            m[j] += u[j] * x[i + j];
            u[j] += static_cast<double>(lanes);
        }
    }
    for (; i < length; ++i) {
        s[0] += x[i];
        m[0] += (first + static_cast<double>(i)) * x[i];
    }
    RecentSums sums{0.0, 0.0};
    for (std::uint64_t j = 0; j < lanes; ++j) {
        sums.sum += s[j];
        sums.moment += m[j];
    }
    return sums;
}

RecentSums recent_sums(const double* x, std::uint64_t length) noexcept {
    return platform::run_cloned<recent_sums_loop>(x, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Time-domain refinement

void recent_gram_matrix(const double* omega, std::size_t n, double span, double tc, double* gram,
                        RecentGramWork& work) noexcept {
    const std::size_t parameters = 2 * n;
    // Every pair's phase difference and sum, wrapped.
    std::size_t pairs = 0;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t d = c; d < n; ++d) {
            work.diff[pairs] = omega[c] - omega[d];
            work.sum[pairs] = omega[c] + omega[d];
            ++pairs;
        }
    }
    platform::batch_math::wrap_phase(work.diff, work.diff, pairs);
    platform::batch_math::wrap_phase(work.sum, work.sum, pairs);
    // The sines of the two Dirichlet kernels and the turns to the centre.
    double* const sine_of_diff_span = work.sine_arguments;
    double* const sine_of_half_diff = work.sine_arguments + pairs;
    double* const sine_of_sum_span = work.sine_arguments + 2 * pairs;
    double* const sine_of_half_sum = work.sine_arguments + 3 * pairs;
    for (std::size_t k = 0; k < pairs; ++k) {
        const double diff = work.diff[k], sum = work.sum[k];
        sine_of_diff_span[k] = span * diff / 2.0;
        sine_of_half_diff[k] = diff / 2.0;
        sine_of_sum_span[k] = span * sum / 2.0;
        sine_of_half_sum[k] = sum / 2.0;
        work.turn_arguments[k] = tc * diff;
        work.turn_arguments[pairs + k] = tc * sum;
    }
    platform::batch_math::sin(work.sine_arguments, work.sines, 4 * pairs);
    platform::batch_math::sin_cos(work.turn_arguments, work.turn_sin, work.turn_cos, 2 * pairs);

    // For c <= d, mirrored. sin(L x / 2) / sin(x / 2) is the sum over L
    // consecutive samples of e^(i x t) about their centre (L itself near x = 0).
    std::size_t k = 0;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t d = c; d < n; ++d, ++k) {
            const double dd = std::fabs(work.diff[k]) < 1e-8 ? span : work.sines[k] / work.sines[pairs + k];
            const double ds =
                std::fabs(work.sum[k]) < 1e-8 ? span : work.sines[2 * pairs + k] / work.sines[3 * pairs + k];
            const double cd = work.turn_cos[k], sd = work.turn_sin[k];
            const double cs = work.turn_cos[pairs + k], ss = work.turn_sin[pairs + k];
            const double rr = 2.0 * (dd * cd + ds * cs);
            const double ii = 2.0 * (dd * cd - ds * cs);
            const double ri = 2.0 * (dd * sd - ds * ss);
            const double ir = -2.0 * (dd * sd + ds * ss);
            gram[(2 * c) * parameters + 2 * d] = rr;
            gram[(2 * c + 1) * parameters + 2 * d + 1] = ii;
            gram[(2 * c) * parameters + 2 * d + 1] = ri;
            gram[(2 * c + 1) * parameters + 2 * d] = ir;
            gram[(2 * d) * parameters + 2 * c] = rr;
            gram[(2 * d + 1) * parameters + 2 * c + 1] = ii;
            gram[(2 * d + 1) * parameters + 2 * c] = ri;
            gram[(2 * d) * parameters + 2 * c + 1] = ir;
        }
    }
}

bool WindowComponents::fit_recent(std::span<const float> ring, std::uint64_t write_index, std::uint64_t centre,
                                  std::uint64_t length) noexcept {
    begin_recent_fit(ring, write_index, centre, length);
    FitProgress progress = FitProgress::Running;
    while (progress == FitProgress::Running) progress = continue_recent_fit();
    return progress == FitProgress::Accepted;
}

void WindowComponents::begin_recent_fit(std::span<const float> ring, std::uint64_t write_index, std::uint64_t centre,
                                        std::uint64_t length) noexcept {
    const std::uint64_t big_n = window_length_;
    if (ring.size() != big_n)
        platform::fatal("recent fit ring length differs from the window", platform::to_text(ring.size()));
    if (length > bin_count_) platform::fatal("recent fit length exceeds the half spectrum", platform::to_text(length));

    Storage& storage = *storage_;
    fit_stage_ = k_fit_idle;
    fit_column_cursor_ = 0;
    invalidate_model();
    std::copy(std::begin(amplitudes_), std::end(amplitudes_), saved_amplitudes_);

    // Oldest first; sample i lies at t0 + i from the centre.
    const std::uint64_t mask = big_n - 1;
    for (std::uint64_t i = 0; i < length; ++i)
        storage.recent_samples[i] = static_cast<double>(ring[(write_index + big_n + i - length) & mask]);
    const RecentSums sums = recent_sums(storage.recent_samples.data(), length);
    recent_sum_ = sums.sum;
    recent_moment_ = sums.moment;
    recent_length_ = length;
    recent_span_ = static_cast<double>(length);
    recent_t0_ = static_cast<double>(big_n) - recent_span_ - static_cast<double>(centre);

    // The buffer's peak level, for the decision.
    double peak = 0.0;
    for (std::uint64_t i = 0; i < big_n; ++i) {
        const double v = std::fabs(static_cast<double>(ring[i]));
        if (v > peak) peak = v;  // NaN samples never compare greater
    }
    recent_peak_ = peak;
    recent_stage_ = RecentStage::Correlation;
    recent_part_ = 0;
}

WindowComponents::FitProgress WindowComponents::continue_recent_fit() noexcept {
    switch (recent_stage_) {
        case RecentStage::Correlation:
            if (correlate_with_components()) recent_stage_ = RecentStage::Gram;
            return FitProgress::Running;
        case RecentStage::Gram:
            recent_normal_equations();
            recent_stage_ = RecentStage::Solve;
            return FitProgress::Running;
        case RecentStage::Solve:
            if (!solve_recent_normal_equations()) break;
            recent_stage_ = RecentStage::Decision;
            return FitProgress::Running;
        case RecentStage::Decision:
            if (!accept_recent_amplitudes()) break;
            recent_stage_ = RecentStage::Idle;
            return FitProgress::Accepted;
        case RecentStage::Idle: break;
    }
    recent_stage_ = RecentStage::Idle;
    refuse_fit();
    return FitProgress::Refused;
}

// Right-hand side: correlation with 2 cos(w t) and -2 sin(w t), over the
// next part of the samples (the first part starts the phasors); true when the
// last part is done.
bool WindowComponents::correlate_with_components() noexcept {
    Storage& storage = *storage_;
    const std::size_t n = component_count_;
    RecentPhasors& bank = storage.recent_phasors;
    if (recent_part_ == 0) {
        bank = RecentPhasors{};
        // One batch: the steps w_c, then the starting phases w_c t0.
        const double t0 = recent_t0_;
        double angles[2 * k_max_components], sines[2 * k_max_components], cosines[2 * k_max_components];
        for (std::size_t c = 0; c < n; ++c) {
            recent_omega_[c] = k_two_pi * frequencies_[c] / static_cast<double>(window_length_);
            angles[c] = recent_omega_[c];
            angles[n + c] = recent_omega_[c] * t0;
        }
        platform::batch_math::sin_cos(angles, sines, cosines, 2 * n);
        for (std::size_t c = 0; c < n; ++c) {
            bank.step_re[c] = cosines[c];
            bank.step_im[c] = sines[c];
            bank.phase_re[c] = cosines[n + c];
            bank.phase_im[c] = sines[n + c];
        }
    }
    const std::uint64_t first = recent_part_ * recent_length_ / k_recent_correlation_parts;
    const std::uint64_t end = (recent_part_ + 1) * recent_length_ / k_recent_correlation_parts;
    correlate_recent(bank, storage.recent_samples.data() + first, end - first, round_up(n, k_recent_lanes));
    if (++recent_part_ < k_recent_correlation_parts) return false;
    for (std::size_t c = 0; c < n; ++c) {
        storage.projection[2 * c] = 2.0 * bank.sum_cos[c];
        storage.projection[2 * c + 1] = -2.0 * bank.sum_sin[c];
    }
    return true;
}

// The Gram matrix, with a ridge toward the spectral fit. An isolated
// component's own diagonal entry is about 2 L, so a ridge of 2 L gives the
// spectral fit as much weight as the recent samples: the amplitude moves half
// way toward what the short span alone would give. The short unwindowed span
// hears every partial the fit leaves out (and its neighbours' beats) through
// its sidelobes, so its amplitudes scatter from frame to frame; played by the
// oscillator bank, that scatter is a noise bed between the partials of held
// low chords. A weaker ridge (0.001 L) left the bed 10 to 15 dB higher and
// bought nothing in purity or in the chord's quality.
namespace {
constexpr double k_recent_ridge_per_sample = 2.0;
}  // namespace

void WindowComponents::recent_normal_equations() noexcept {
    Storage& storage = *storage_;
    const std::size_t n = component_count_;
    const std::size_t parameters = 2 * n;
    const double span = recent_span_;
    const double tc = recent_t0_ + (span - 1.0) / 2.0;
    double* gram = storage.normal_matrix.data();
    recent_gram_matrix(recent_omega_, n, span, tc, gram, storage.gram_work);
    remove_constant_and_slope(gram, n, span, tc);

    const double lambda = k_recent_ridge_per_sample * span;
    for (std::size_t c = 0; c < n; ++c) {
        gram[(2 * c) * parameters + 2 * c] += lambda;
        gram[(2 * c + 1) * parameters + 2 * c + 1] += lambda;
        storage.projection[2 * c] += lambda * saved_amplitudes_[c].real();
        storage.projection[2 * c + 1] += lambda * saved_amplitudes_[c].imag();
    }
}

// Beside the components the samples hold a constant and a slope (a string's
// fading offset under the note): fitted together with the components they
// take away their share of the components' columns and of the projection,
// which leaves the normal equations of the components once the constant and
// the slope are fitted out. Without them the offset's correlation with the
// lowest component, which turns with the frame's position, enters its
// amplitude, and the oscillator plays it as a line at (1 - ratio) times the
// component's frequency. Over the samples t = tc + u, u = -(L - 1) / 2 ..
// (L - 1) / 2, with D(w) = sin(L w / 2) / sin(w / 2):
// sum e^(i w t) = e^(i w tc) D(w) and sum u e^(i w t) = e^(i w tc) i E(w),
// E(w) = sum u sin(w u) = -D'(w); the constant's own sum is L, the slope's
// L (L^2 - 1) / 12.
// `gram` holds the n components' normal matrix over the span's samples,
// centred at tc.
void WindowComponents::remove_constant_and_slope(double* gram, std::size_t n, double span, double tc) noexcept {
    Storage& storage = *storage_;
    const std::size_t parameters = 2 * n;
    double angles[3 * k_max_components], sines[3 * k_max_components], cosines[3 * k_max_components];
    for (std::size_t c = 0; c < n; ++c) {
        angles[c] = recent_omega_[c] / 2.0;
        angles[n + c] = span * recent_omega_[c] / 2.0;
        angles[2 * n + c] = recent_omega_[c] * tc;
    }
    platform::batch_math::sin_cos(angles, sines, cosines, 3 * n);
    const double moment_span = span * (span * span - 1.0) / 12.0;
    double constant[2 * k_max_components], slope[2 * k_max_components];
    for (std::size_t c = 0; c < n; ++c) {
        const double s_half = sines[c], c_half = cosines[c];
        const double s_span = sines[n + c], c_span = cosines[n + c];
        double d = span, e = recent_omega_[c] * moment_span;
        if (std::fabs(s_half) > 1e-9) {
            d = s_span / s_half;
            e = (0.5 * s_span * c_half - 0.5 * span * c_span * s_half) / (s_half * s_half);
        }
        const double turn_re = cosines[2 * n + c], turn_im = sines[2 * n + c];
        // Columns 2 cos(w t) and -2 sin(w t) against 1 and u.
        constant[2 * c] = 2.0 * d * turn_re;
        constant[2 * c + 1] = -2.0 * d * turn_im;
        slope[2 * c] = -2.0 * e * turn_im;
        slope[2 * c + 1] = -2.0 * e * turn_re;
    }
    const double inverse_count = 1.0 / span, inverse_moment = 1.0 / moment_span;
    for (std::size_t p = 0; p < parameters; ++p) {
        const double constant_p = constant[p] * inverse_count, slope_p = slope[p] * inverse_moment;
        double* const row = gram + p * parameters;
        for (std::size_t q = 0; q < parameters; ++q) row[q] -= constant_p * constant[q] + slope_p * slope[q];
        storage.projection[p] -= constant_p * recent_sum_ + slope_p * recent_moment_;
    }
}

// Cholesky factor, row by row, in place (lower triangle), then forward and
// back substitution. False when the matrix is not safely positive definite
// or the solution not finite.
bool WindowComponents::solve_recent_normal_equations() noexcept {
    Storage& storage = *storage_;
    const std::size_t parameters = 2 * component_count_;
    double* gram = storage.normal_matrix.data();
    for (std::size_t i = 0; i < parameters; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            double sum = gram[i * parameters + j];
            for (std::size_t k = 0; k < j; ++k) sum -= gram[i * parameters + k] * gram[j * parameters + k];
            gram[i * parameters + j] = sum / gram[j * parameters + j];
        }
        const double diagonal = gram[i * parameters + i];
        double pivot = diagonal;
        for (std::size_t k = 0; k < i; ++k) pivot -= gram[i * parameters + k] * gram[i * parameters + k];
        if (!std::isfinite(pivot) || pivot <= 1e-10 * diagonal) return false;
        gram[i * parameters + i] = std::sqrt(pivot);
    }
    for (std::size_t i = 0; i < parameters; ++i) {
        double sum = storage.projection[i];
        for (std::size_t k = 0; k < i; ++k) sum -= gram[i * parameters + k] * storage.solution[k];
        storage.solution[i] = sum / gram[i * parameters + i];
    }
    for (std::size_t i = parameters; i-- > 0;) {
        double sum = storage.solution[i];
        for (std::size_t k = i + 1; k < parameters; ++k) sum -= gram[k * parameters + i] * storage.solution[k];
        storage.solution[i] = sum / gram[i * parameters + i];
    }
    for (std::size_t i = 0; i < parameters; ++i)
        if (!std::isfinite(storage.solution[i])) return false;
    return true;
}

// A limited change from the spectral fit, kept when plausible against the
// buffer's peak level.
bool WindowComponents::accept_recent_amplitudes() noexcept {
    const Storage& storage = *storage_;
    const std::size_t n = component_count_;
    for (std::size_t c = 0; c < n; ++c) {
        double dr = storage.solution[2 * c] - saved_amplitudes_[c].real();
        double di = storage.solution[2 * c + 1] - saved_amplitudes_[c].imag();
        const double size = platform::portable_math::hypot(dr, di);
        if (size > 0.15) {
            const double scale = 0.15 / size;
            dr *= scale;
            di *= scale;
        }
        amplitudes_[c] = {saved_amplitudes_[c].real() + dr, saved_amplitudes_[c].imag() + di};
    }
    const double peak = recent_peak_;
    double sum_abs = 0.0, sum_sq = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
        const double re = amplitudes_[c].real(), im = amplitudes_[c].imag();
        sum_abs += platform::portable_math::hypot(re, im);
        sum_sq += re * re + im * im;
    }
    const double s1 = 2.0 * sum_abs, s2 = 2.0 * sum_sq;
    return std::isfinite(s2) && !(s1 > 4.0 * peak + 1e-12) && !(s2 > 8.0 * peak * peak + 1e-18);
}

// What a staged recent fit needs between its stages: the samples not yet
// correlated and the phasors during the correlation, the frequencies' steps
// after it, the normal equations until
// the solve, its solution after it, and always the spectral fit's amplitudes
// and the peak level. Nothing when the source has no recent fit under way.
void WindowComponents::copy_recent_fit_in_progress_from(const WindowComponents& source) noexcept {
    recent_stage_ = source.recent_stage_;
    if (source.recent_stage_ == RecentStage::Idle) return;
    Storage& to = *storage_;
    const Storage& from = *source.storage_;
    recent_length_ = source.recent_length_;
    recent_part_ = source.recent_part_;
    recent_span_ = source.recent_span_;
    recent_t0_ = source.recent_t0_;
    recent_peak_ = source.recent_peak_;
    recent_sum_ = source.recent_sum_;
    recent_moment_ = source.recent_moment_;
    std::copy(std::begin(source.recent_omega_), std::end(source.recent_omega_), recent_omega_);
    std::copy(std::begin(source.saved_amplitudes_), std::end(source.saved_amplitudes_), saved_amplitudes_);
    const std::size_t parameters = 2 * source.component_count_;
    switch (source.recent_stage_) {
        case RecentStage::Correlation: {
            const std::uint64_t first = source.recent_part_ * recent_length_ / k_recent_correlation_parts;
            std::copy_n(from.recent_samples.data() + first, recent_length_ - first, to.recent_samples.data() + first);
            to.recent_phasors = from.recent_phasors;
            break;
        }
        case RecentStage::Gram: std::copy_n(from.projection.data(), parameters, to.projection.data()); break;
        case RecentStage::Solve:
            std::copy_n(from.projection.data(), parameters, to.projection.data());
            std::copy_n(from.normal_matrix.data(), parameters * parameters, to.normal_matrix.data());
            break;
        case RecentStage::Decision: std::copy_n(from.solution.data(), parameters, to.solution.data()); break;
        case RecentStage::Idle: break;
    }
}

}  // namespace experimental_live::components

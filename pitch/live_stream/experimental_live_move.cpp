#include "pitch/live_stream/experimental_live_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_numbers.hpp"
#include "platform/batch_math.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace experimental_live {

namespace {

// ---------------------------------------------------------------------------
// Moving the bins of a peak region

// The bins of one chunk of a run, prepared element by element: the rotated
// residual z, the landing bin floor(b + delta), the fraction t above it, and
// the two weights 1 - t and t as used (with whether each is non-zero).
constexpr std::uint64_t k_move_chunk = 64;
struct MoveChunk {
    float z_re[k_move_chunk];
    float z_im[k_move_chunk];
    double landing[k_move_chunk];
    double fraction[k_move_chunk];
    float low_weight[k_move_chunk];
    float high_weight[k_move_chunk];
    std::uint32_t low_used[k_move_chunk];  // all ones when the weight is non-zero, else 0
    std::uint32_t high_used[k_move_chunk];
};

// The element-wise part of moving the bins first..first+count: each bin referred
// to the window centre, less the model, turned by the peak's phase offset; and
// where bin + delta lands. The complex products are those of multiply().
// Returns whether the chunk lands evenly: bin first + i at floor(first + delta) + i.
[[gnu::always_inline]] inline bool prepare_moves_loop(const float* __restrict spectrum,
                                                      const float* __restrict reference,
                                                      const double* __restrict model_re,
                                                      const double* __restrict model_im, std::uint64_t first, int count,
                                                      double delta, float cos_phi, float sin_phi,
                                                      MoveChunk& chunk) noexcept {
    float* __restrict z_re = chunk.z_re;
    float* __restrict z_im = chunk.z_im;
    double* __restrict landing = chunk.landing;
    double* __restrict fraction = chunk.fraction;
    float* __restrict low_weight = chunk.low_weight;
    float* __restrict high_weight = chunk.high_weight;
    std::uint32_t* __restrict low_used = chunk.low_used;
    std::uint32_t* __restrict high_used = chunk.high_used;
    const float* s = spectrum + 2 * first;
    const float* r = reference + 2 * first;
    const double* mr = model_re + first;
    const double* mi = model_im + first;
    const double first_bin = static_cast<double>(first);
    const double first_landing = std::floor(first_bin + delta);
    for (int i = 0; i < count; ++i) {
        const float a = s[2 * i], b = s[2 * i + 1], c = r[2 * i], d = r[2 * i + 1];
        const float referred_re = a * c - b * d, referred_im = a * d + b * c;
        const float x = referred_re - static_cast<float>(mr[i]);
        const float y = referred_im - static_cast<float>(mi[i]);
        z_re[i] = x * cos_phi - y * sin_phi;
        z_im[i] = x * sin_phi + y * cos_phi;
    }
    for (int i = 0; i < count; ++i) {
        const double position = (first_bin + static_cast<double>(i)) + delta;
        const double at = std::floor(position);
        landing[i] = at;
        fraction[i] = position - at;
    }
    int uneven = 0;
    for (int i = 0; i < count; ++i) {
        const double t = fraction[i];
        low_weight[i] = static_cast<float>(1.0 - t);
        high_weight[i] = static_cast<float>(t);
        low_used[i] = 1.0 - t != 0.0 ? ~std::uint32_t{0} : 0;
        high_used[i] = t != 0.0 ? ~std::uint32_t{0} : 0;
        uneven |= landing[i] - first_landing != static_cast<double>(i) ? 1 : 0;
    }
    return uneven == 0;
}

bool prepare_moves(const float* spectrum, const float* reference, const double* model_re, const double* model_im,
                   std::uint64_t first, int count, double delta, float cos_phi, float sin_phi,
                   MoveChunk& chunk) noexcept {
    return platform::run_cloned<prepare_moves_loop>(spectrum, reference, model_re, model_im, first, count, delta,
                                                    cos_phi, sin_phi, chunk);
}

// The moves of a chunk whose bin i lands at target i (counted from the chunk's
// first landing bin) with weight 1 - t and at i + 1 with weight t, all targets
// inside 0..N/2. Target u first receives bin u - 1's share, then bin u's
// share, just as when the bins are moved one after the other. A zero weight
// adds nothing (not even a signed zero).
[[gnu::always_inline]] inline void add_regular_moves_loop(const MoveChunk& chunk, int count,
                                                          const float* __restrict reference,
                                                          float* __restrict shifted) noexcept {
    const float* __restrict z_re = chunk.z_re;
    const float* __restrict z_im = chunk.z_im;
    const float* __restrict low_weight = chunk.low_weight;
    const float* __restrict high_weight = chunk.high_weight;
    const std::uint32_t* __restrict low_used = chunk.low_used;
    const std::uint32_t* __restrict high_used = chunk.high_used;
    // moved = z * conj(r), then its share: shifted + moved * w, kept only when
    // the weight is used (chosen bit by bit, without a branch).
    auto pick = [](float sum, float kept, std::uint32_t used) {
        return std::bit_cast<float>((std::bit_cast<std::uint32_t>(sum) & used) |
                                    (std::bit_cast<std::uint32_t>(kept) & ~used));
    };
    auto add = [pick](float& re, float& im, float zr, float zi, float rr, float ri, float w, std::uint32_t used) {
        const float moved_re = zr * rr - zi * -ri, moved_im = zr * -ri + zi * rr;
        const float sum_re = re + moved_re * w, sum_im = im + moved_im * w;
        re = pick(sum_re, re, used);
        im = pick(sum_im, im, used);
    };
    {
        float re = shifted[0], im = shifted[1];
        add(re, im, z_re[0], z_im[0], reference[0], reference[1], low_weight[0], low_used[0]);
        shifted[0] = re;
        shifted[1] = im;
    }
    for (int u = 1; u < count; ++u) {
        float re = shifted[2 * u], im = shifted[2 * u + 1];
        const float rr = reference[2 * u], ri = reference[2 * u + 1];
        add(re, im, z_re[u - 1], z_im[u - 1], rr, ri, high_weight[u - 1], high_used[u - 1]);
        add(re, im, z_re[u], z_im[u], rr, ri, low_weight[u], low_used[u]);
        shifted[2 * u] = re;
        shifted[2 * u + 1] = im;
    }
    {
        float re = shifted[2 * count], im = shifted[2 * count + 1];
        add(re, im, z_re[count - 1], z_im[count - 1], reference[2 * count], reference[2 * count + 1],
            high_weight[count - 1], high_used[count - 1]);
        shifted[2 * count] = re;
        shifted[2 * count + 1] = im;
    }
}

void add_regular_moves(const MoveChunk& chunk, int count, const float* reference, float* shifted) noexcept {
    platform::run_cloned<add_regular_moves_loop>(chunk, count, reference, shifted);
}

// The units of each Gauss-Newton step for a fit on `active_bins` bins of a
// frame of `frames` samples.
std::uint64_t fit_step_units(std::uint64_t active_bins, std::uint64_t frames) noexcept {
    const std::uint64_t bins_at_4096 = active_bins * 4096 / frames;
    return k_fit_step_base_units + k_fit_step_units_per_50_bins * bins_at_4096 / 50;
}

}  // namespace

void ExperimentalLiveStream::fit_step() noexcept {
    if (selected_count_ > 0 && latched_shift_ != 0) {
        components_->begin_fit(spectrum_.span(), reference_rotation_.span(),
                               std::span<const double>(selected_frequencies_).first(selected_count_), selected_count_);
        fit_step_units_ = fit_step_units(components_->active_bins().size(), config_.analysis_frames());
        frame_step_ = FrameStep::FitColumns;
        progress_ = k_work_after_fit_start;
        return;
    }
    frame_step_ = FrameStep::RecentFit;
    progress_ = k_work_after_fit;
}

// The components whose columns are built after the group that follows
// `built` of them.
std::uint64_t ExperimentalLiveStream::next_fit_column_group_end(std::uint64_t built) const noexcept {
    return std::min<std::uint64_t>(components_->component_count(), built + k_fit_column_group_components);
}

// The part of `units` (of a step's columns) that the columns of `built`
// components stand for.
std::uint64_t ExperimentalLiveStream::fit_columns_share(std::uint64_t units, std::uint64_t built) const noexcept {
    const std::uint64_t count = components_->component_count();
    return count == 0 ? units : units * built / count;
}

// The units of the fit done before the columns of the Gauss-Newton step under
// way (its columns are under way whenever this step runs).
std::uint64_t ExperimentalLiveStream::fit_columns_start() const noexcept {
    return progress_ - (progress_ - k_work_after_fit_start) % k_work_per_fit_stage;
}

// One group of a Gauss-Newton step's columns per call; the last group forms
// the residual, and the step's solve follows among the fit's stages.
void ExperimentalLiveStream::fit_columns_step() noexcept {
    using FitProgress = components::WindowComponents::FitProgress;
    const std::uint64_t start = fit_columns_start();
    const std::uint64_t end = next_fit_column_group_end(components_->fit_columns_built());
    if (components_->continue_fit_columns_through(end) == FitProgress::Refused) {
        selected_count_ = 0;
        frame_step_ = FrameStep::RecentFit;
        progress_ = k_work_after_fit;
        return;
    }
    if (components_->fit_columns_built() > 0) {
        progress_ = start + fit_columns_share(k_work_per_fit_columns, end);
        return;
    }
    frame_step_ = FrameStep::FitStages;
    progress_ = start + k_work_per_fit_columns;
}

static_assert(components::WindowComponents::k_gauss_newton_steps * k_work_per_fit_stage + k_work_fit_checks ==
              k_work_after_fit - k_work_after_fit_start);

// One stage of the fit per call (a step's solve, or the checks): its cost
// spreads over the calls of the hop. After a solve the next step's columns
// follow.
void ExperimentalLiveStream::fit_stage_step() noexcept {
    using FitProgress = components::WindowComponents::FitProgress;
    const FitProgress fit = components_->continue_fit();
    if (fit == FitProgress::Running) {
        progress_ += next_step_units();
        if (progress_ + k_work_fit_checks < k_work_after_fit) frame_step_ = FrameStep::FitColumns;
        return;
    }
    if (fit == FitProgress::Refused) selected_count_ = 0;
    frame_step_ = FrameStep::RecentFit;
    progress_ = k_work_after_fit;
}

static_assert(k_recent_correlation_stages == components::k_recent_correlation_parts);

// The phases at the window centre of the components the spectral fit gave
// (the recent fit, on fewer samples without a window, moves them more from
// frame to frame), in one batch.
void ExperimentalLiveStream::keep_fitted_phases() noexcept {
    const std::span<const std::complex<double>> amplitudes = components_->amplitudes();
    const std::size_t count = std::min<std::size_t>(amplitudes.size(), k_selection_capacity);
    double y[k_selection_capacity], x[k_selection_capacity];
    for (std::size_t c = 0; c < count; ++c) {
        y[c] = amplitudes[c].imag();
        x[c] = amplitudes[c].real();
    }
    platform::batch_math::atan2(y, x, selected_fit_phases_.data(), count);
}

// The recent fit starts with the samples it refines on (RecentFit) and then
// runs its stages one step at a time (RecentFitStages). Without a shift or
// selected peaks it is skipped.
void ExperimentalLiveStream::recent_fit_step() noexcept {
    if (selected_count_ > 0 && latched_shift_ != 0) {
        const std::uint64_t n = config_.analysis_frames();
        const std::uint64_t length = std::min(2 * config_.synthesis_frames(), n / 2);
        keep_fitted_phases();
        components_->begin_recent_fit(frame_source(), frame_source_oldest(), config_.window_centre(), length);
        frame_step_ = FrameStep::RecentFitStages;
        progress_ = k_work_after_recent_fit_start;
        return;
    }
    finish_recent_fit();
}

// One stage of the recent fit per call; the last one takes the refined
// frequencies into the selected peaks' phases.
void ExperimentalLiveStream::recent_fit_stage_step() noexcept {
    using FitProgress = components::WindowComponents::FitProgress;
    const FitProgress fit = components_->continue_recent_fit();
    if (fit == FitProgress::Running) {
        progress_ += next_step_units();
        return;
    }
    if (fit == FitProgress::Accepted) {
        const std::uint64_t n = config_.analysis_frames();
        const double alpha = k_two_pi * static_cast<double>(config_.hop_frames()) / static_cast<double>(n);
        const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);
        const std::span<const double> refined = components_->refined_frequencies();
        for (std::uint64_t s = 0; s < selected_count_ && s < refined.size(); ++s) {
            const double nu = refined[s];
            // The component's phase advance over the hop: the one its
            // frequency gives, mended by how far its fitted phase at the
            // centre moved since the previous frame where that is known.
            // Offsets that add up these advances follow the component's phase
            // over any number of frames; the fitted frequencies alone scatter
            // frame by frame (a neighbouring partial a few bins away swings
            // them), and their mean error would add up to a lasting pitch
            // error of (ratio - 1) times it.
            double advance = alpha * nu;
            const double previous = selected_previous_phases_[s];
            if (!std::isnan(previous)) advance += wrap_phase(selected_fit_phases_[s] - previous - advance);
            selected_phases_[s] =
                wrap_phase(selected_phases_[s] + (ratio - 1.0) * (advance - alpha * selected_frequencies_[s]));
            const std::uint64_t k = peaks_[selected_peaks_[s]];
            phase_offsets_[k] = selected_phases_[s];
            bin_frequencies_[k] = nu;
            component_phases_[k] = selected_fit_phases_[s];
        }
    } else {
        selected_count_ = 0;
    }
    finish_recent_fit();
}

// The move step turns each peak's bins by the peak's phase offset: the sines
// and cosines of all of them in one batch.
void ExperimentalLiveStream::finish_recent_fit() noexcept {
    const std::uint64_t turning = latched_shift_ != 0 ? peak_count_ : 0;
    for (std::uint64_t i = 0; i < turning; ++i) peak_turns_[i] = phase_offsets_[peaks_[i]];
    platform::batch_math::sin_cos(peak_turns_.data(), move_sin_.data(), move_cos_.data(), turning);
    frame_step_ = FrameStep::Model;
    progress_ = k_work_after_recent_fit;
}

// The model spectrum the move subtracts, built in stages of its own (the
// move's calls then find it ready): stage s adds the shares of the
// components up to (s + 1) / k_model_stages of them. Without a shift or
// peaks the move needs no model and the stages are skipped.
void ExperimentalLiveStream::model_step() noexcept {
    const bool active = latched_shift_ != 0 && peak_count_ > 0;
    const std::uint64_t stage = (progress_ - k_work_after_recent_fit) / k_work_per_model_stage;
    if (active && stage + 1 < k_model_stages) {
        components_->build_model_through((stage + 1) * components_->component_count() / k_model_stages);
        progress_ += k_work_per_model_stage;
        return;
    }
    if (active) components_->ensure_model();
    frame_step_ = FrameStep::Move;
    progress_ = k_work_after_model;
}

void ExperimentalLiveStream::move_bins(std::uint64_t start, std::uint64_t end, double delta, float cos_phi,
                                       float sin_phi, const double* model_re, const double* model_im) noexcept {
    const std::int64_t half = static_cast<std::int64_t>(config_.analysis_frames() / 2);
    const Complex32* const reference = reference_rotation_.data();
    Complex32* const shifted = shifted_spectrum_.data();
    // A run is taken in chunks: the element-wise work of a chunk (rotated
    // residuals, landing bins and weights) is done first for all its bins, then
    // the moves add into the shifted spectrum in bin order. Every target
    // receives the same additions in the same order as one bin after the other.
    const float* const spectrum_floats = reinterpret_cast<const float*>(spectrum_.data());
    const float* const reference_floats = reinterpret_cast<const float*>(reference);
    float* const shifted_floats = reinterpret_cast<float*>(shifted);
    MoveChunk chunk;
    for (std::uint64_t first = start; first < end; first += k_move_chunk) {
        const int count = static_cast<int>(std::min<std::uint64_t>(k_move_chunk, end - first));
        const bool even = prepare_moves(spectrum_floats, reference_floats, model_re, model_im, first, count, delta,
                                        cos_phi, sin_phi, chunk);
        // Normally bin b lands at b + d for one whole number d over the chunk,
        // with both of its targets inside 0..N/2: the targets of consecutive
        // bins then interleave regularly and are updated element-wise.
        const double lowest = chunk.landing[0];
        if (even && std::isfinite(lowest) && lowest >= 0.0 &&
            lowest + static_cast<double>(count) <= static_cast<double>(half)) {
            const std::uint64_t target = static_cast<std::uint64_t>(lowest);
            add_regular_moves(chunk, count, reference_floats + 2 * target, shifted_floats + 2 * target);
            continue;
        }
        // Anything else (targets folded back at bin 0 or dropped beyond N/2,
        // uneven landings, non-finite positions) bin by bin. The target last
        // added to is held in a register and written back when another comes.
        std::uint64_t held_at = 0;
        float held_re = 0.0f, held_im = 0.0f;
        bool holding = false;
        for (int i = 0; i < count; ++i) {
            const Complex32 z(chunk.z_re[i], chunk.z_im[i]);
            const std::int64_t b0 = platform::saturating_cast<std::int64_t>(chunk.landing[i]);
            const double t = chunk.fraction[i];
            const std::int64_t targets[2] = {b0, b0 == std::numeric_limits<std::int64_t>::max() ? b0 : b0 + 1};
            const double weights[2] = {1.0 - t, t};
            for (int j = 0; j < 2; ++j) {
                const std::int64_t c = targets[j];
                if (weights[j] == 0.0) continue;
                if (c > half || c < -half) continue;
                const std::uint64_t at = static_cast<std::uint64_t>(c < 0 ? -c : c);
                const Complex32 zc = c >= 0 ? z : conjugate(z);
                const Complex32 moved = multiply(zc, conjugate(reference[at]));
                const float w = static_cast<float>(weights[j]);
                if (!holding || at != held_at) {
                    if (holding) shifted[held_at] = Complex32(held_re, held_im);
                    held_at = at;
                    held_re = shifted[at].real();
                    held_im = shifted[at].imag();
                    holding = true;
                }
                held_re = held_re + moved.real() * w;
                held_im = held_im + moved.imag() * w;
            }
        }
        if (holding) shifted[held_at] = Complex32(held_re, held_im);
    }
}

void ExperimentalLiveStream::move_step() noexcept {
    const std::uint64_t k_bins = config_.half_spectrum_bins();
    const std::uint64_t budget_per_call = (k_bins + 14) / 15;
    const std::uint64_t active = latched_shift_ != 0 ? peak_count_ : 0;
    if (active > 0) components_->ensure_model();
    const std::span<const double> model_re = components_->model_re();
    const std::span<const double> model_im = components_->model_im();
    if (active > 0 && (model_re.size() < k_bins || model_im.size() < k_bins)) {
        platform::fatal("window model spectrum covers the half spectrum", platform::to_text(model_re.size()));
    }
    const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);

    std::uint64_t budget = budget_per_call;
    while (budget > 0 && move_peak_index_ < active) {
        const std::uint64_t k = peaks_[move_peak_index_];
        std::uint64_t lo = 0, hi = 0;
        peak_region(move_peak_index_, lo, hi);
        if (move_bin_cursor_ < lo) {
            // Below the lowest peak's region: what sits nearer 0 Hz than to
            // that peak stays where it is, unturned.
            const std::uint64_t end = std::min(lo, move_bin_cursor_ + budget);
            move_bins(move_bin_cursor_, end, 0.0, 1.0f, 0.0f, model_re.data(), model_im.data());
            budget -= end - move_bin_cursor_;
            move_bin_cursor_ = end;
            continue;
        }
        const double delta = (ratio - 1.0) * bin_frequencies_[k];
        const double phi = phase_offsets_[k];
        // A peak without a carried phase turns by nothing: cos(0) = 1 and
        // sin(+-0) = +-0 exactly, with no need to ask the library.
        const float cos_phi = phi == 0.0 ? 1.0f : static_cast<float>(move_cos_[move_peak_index_]);
        const float sin_phi = phi == 0.0 ? static_cast<float>(phi) : static_cast<float>(move_sin_[move_peak_index_]);
        const std::uint64_t start = std::max(move_bin_cursor_, lo);
        const std::uint64_t end = std::min(hi, start + budget);
        move_bins(start, end, delta, cos_phi, sin_phi, model_re.data(), model_im.data());
        move_bin_cursor_ = end;
        budget -= end - start;
        if (end == hi) ++move_peak_index_;
    }

    if (move_peak_index_ < active) {
        progress_ = std::min<std::uint64_t>(progress_ + k_work_per_move_call, k_work_move_limit);
    } else {
        frame_step_ = FrameStep::Resynthesis;
        progress_ = k_work_after_move;
    }
}

}  // namespace experimental_live

// WindowComponents: the spectral fit.

#include "pitch/live_stream/components/window_components.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/window_components_storage.hpp"
#include "platform/fatal.hpp"
#include "platform/portable_math.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace experimental_live::components {
namespace {

// The third column of each component is its frequency's: a dependent one is
// held still for the step, a dependent amplitude column refuses the fit.
bool is_frequency_column(std::size_t j) noexcept { return j % 3 == 2; }

// The fit keeps a component's columns (and its share of the model) only at
// the bins where the window's sidelobe bound, times the component's level,
// stays above this fraction of the strongest component's level: elsewhere
// they are zero, and the Gram table skips the pairs whose bands do not meet.
constexpr double k_fit_floor = 1e-3;  // -60 dB

// Calls part(first_bin, first_index, length) for each piece of the runs of
// active bins that lies within the band (and below `active`).
template <typename Run, typename Part>
void for_each_run_part_in(const Run* runs, std::size_t run_count, ColumnBand band, std::size_t active,
                          Part&& part) noexcept {
    const std::size_t end = std::min(band.end, active);
    for (std::size_t r = 0; r < run_count; ++r) {
        const Run& run = runs[r];
        const std::size_t lo = std::max(run.first_index, band.first);
        const std::size_t hi = std::min(run.first_index + run.length, end);
        if (hi > lo) part(run.first_bin + (lo - run.first_index), lo, hi - lo);
    }
}

// The active elements (indices into the ascending `active` bins) whose bins
// lie in lo_bin .. hi_bin - 1.
ColumnBand active_between(const std::uint64_t* active, std::size_t count, std::uint64_t lo_bin,
                          std::uint64_t hi_bin) noexcept {
    return {static_cast<std::size_t>(std::lower_bound(active, active + count, lo_bin) - active),
            static_cast<std::size_t>(std::lower_bound(active, active + count, hi_bin) - active)};
}

// Zeros elements lo .. hi - 1 of a column's two parts (nothing when hi <= lo).
void clear_between(double* re, double* im, std::size_t lo, std::size_t hi) noexcept {
    for (std::size_t i = lo; i < hi; ++i) {
        re[i] = 0.0;
        im[i] = 0.0;
    }
}

// Makes `count` columns (column j at j * stride, `written` their entries of
// Storage::written) zero at the active elements outside the band, clearing
// only where they may not be zero yet, and records the band as where they
// may be non-zero once the caller has filled it.
void clear_outside(double* columns_re, double* columns_im, ColumnBand* written, std::size_t count, std::size_t stride,
                   ColumnBand band, std::size_t active) noexcept {
    const std::size_t first = std::min(band.first, active), end = std::max(first, std::min(band.end, active));
    for (std::size_t j = 0; j < count; ++j) {
        double* const re = columns_re + j * stride;
        double* const im = columns_im + j * stride;
        const ColumnBand before = written[j];
        clear_between(re, im, before.first, std::min(before.end, first));
        clear_between(re, im, std::max(before.first, end), before.end);
        written[j] = {first, end};
    }
}

// Makes a column zero at every active element.
void clear_all(double* re, double* im, ColumnBand& written) noexcept {
    clear_between(re, im, written.first, written.end);
    written = {0, 0};
}

// Nothing is known of the columns' elements (the active bins changed, or the
// columns are another fit's): any of them may be non-zero.
void forget_written(ColumnBand* written, std::size_t active) noexcept {
    for (std::size_t j = 0; j < k_max_fit_parameters; ++j) written[j] = {0, active};
}

}  // namespace

bool WindowComponents::fit(std::span<const std::complex<float>> spectrum,
                           std::span<const std::complex<float>> reference, std::span<const double> coarse_frequencies,
                           std::size_t count) noexcept {
    begin_fit(spectrum, reference, coarse_frequencies, count);
    FitProgress progress = FitProgress::Running;
    while (progress == FitProgress::Running) progress = continue_fit();
    return progress == FitProgress::Accepted;
}

void WindowComponents::begin_fit(std::span<const std::complex<float>> spectrum,
                                 std::span<const std::complex<float>> reference,
                                 std::span<const double> coarse_frequencies, std::size_t count) noexcept {
    const std::size_t bins = bin_count_;
    if (spectrum.size() < bins)
        platform::fatal("fit spectrum shorter than the half spectrum", platform::to_text(spectrum.size()));
    if (reference.size() < bins)
        platform::fatal("fit reference shorter than the half spectrum", platform::to_text(reference.size()));
    const std::size_t components = std::min(count, k_max_components);
    if (coarse_frequencies.size() < components)
        platform::fatal("fewer coarse frequencies than components", platform::to_text(coarse_frequencies.size()));

    recent_stage_ = RecentStage::Idle;
    start_from_coarse_frequencies(coarse_frequencies.first(components));
    refer_to_centre(spectrum, reference);
    select_active_bins();
    forget_written(storage_->written, active_count_);
    measure_fit_reach();
    std::fill(std::begin(fit_first_frequencies_), std::end(fit_first_frequencies_), 0.0);
    fit_stage_ = 0;
    fit_column_cursor_ = 0;
}

WindowComponents::FitProgress WindowComponents::continue_fit() noexcept {
    return continue_fit_columns_through(component_count_);
}

// Four damped Gauss-Newton steps, each in two stages (its columns and
// residual, then its solve and update), then the checks of the result.
WindowComponents::FitProgress WindowComponents::continue_fit_columns_through(std::size_t end) noexcept {
    if (fit_stage_ == k_fit_idle) {
        refuse_fit();
        return FitProgress::Refused;
    }
    if (fit_stage_ < k_fit_checks) {
        const int stage = fit_stage_;
        if (stage % 2 == 0) {
            if (fit_column_cursor_ == 0) start_columns();
            build_columns(stage / 2, std::min(end, component_count_));
            if (fit_column_cursor_ < component_count_) return FitProgress::Running;
            finish_columns(stage / 2);
        } else if (!solve_gauss_newton_step(stage / 2)) {
            fit_stage_ = k_fit_idle;
            refuse_fit();
            return FitProgress::Refused;
        }
        fit_stage_ = stage + 1;
        return FitProgress::Running;
    }
    fit_stage_ = k_fit_idle;
    if (!frequencies_in_order() || !fits_better_than_no_model()) {
        refuse_fit();
        return FitProgress::Refused;
    }
    return FitProgress::Accepted;
}

// What a staged fit needs between its stages: the active bins and their
// targets, each component's reach and the bands of the step under way, the
// padding of the residual, the first step's amplitude columns
// and frequencies, between a step's two stages its columns (with where they
// may be non-zero) and residual,
// within a step's columns those built so far with their share of the model
// (and which amplitude columns the second step kept), and the stage (the
// frequencies, amplitudes and count are the caller's). Nothing when the
// source has no fit under way.
void WindowComponents::copy_fit_in_progress_from(const WindowComponents& source) noexcept {
    fit_stage_ = source.fit_stage_;
    fit_column_cursor_ = source.fit_column_cursor_;
    if (source.fit_stage_ == k_fit_idle) return;
    Storage& to = *storage_;
    const Storage& from = *source.storage_;
    active_count_ = source.active_count_;
    std::copy(std::begin(source.fit_first_frequencies_), std::end(source.fit_first_frequencies_),
              fit_first_frequencies_);
    std::copy(std::begin(source.fit_reach_), std::end(source.fit_reach_), fit_reach_);
    std::copy(std::begin(source.taps_), std::end(source.taps_), taps_);
    std::copy(std::begin(from.runs), std::end(from.runs), to.runs);
    std::copy(std::begin(from.fit_bands), std::end(from.fit_bands), to.fit_bands);
    to.run_count = from.run_count;
    to.column_stride = from.column_stride;
    const std::size_t stride = from.column_stride;
    std::copy_n(from.active_bins.data(), active_count_, to.active_bins.data());
    std::copy_n(from.active_target_re.data(), stride, to.active_target_re.data());
    std::copy_n(from.active_target_im.data(), stride, to.active_target_im.data());
    std::copy_n(from.residual_re.data(), stride, to.residual_re.data());
    std::copy_n(from.residual_im.data(), stride, to.residual_im.data());
    // Between a step's two stages the columns hold that step's columns. From
    // the first step's solve until the second step's solve they hold the
    // first step's amplitude columns, and the first step's Gram table is kept
    // for the second, which also marks the columns it kept.
    const int stage = source.fit_stage_;
    const bool mid_columns = source.fit_column_cursor_ > 0;
    const bool mid_step = stage % 2 == 1;
    const bool first_gram_kept = stage == 2 || stage == 3;
    if (!mid_step && !first_gram_kept && !mid_columns) {
        forget_written(to.written, active_count_);
        return;
    }
    const std::size_t columns = 3 * source.component_count_ * stride;
    std::copy_n(from.jacobian_re.data(), columns, to.jacobian_re.data());
    std::copy_n(from.jacobian_im.data(), columns, to.jacobian_im.data());
    std::copy(std::begin(from.written), std::end(from.written), to.written);
    const std::size_t parameters = 3 * source.component_count_;
    if (mid_columns) {
        std::copy_n(from.active_model_re.data(), stride, to.active_model_re.data());
        std::copy_n(from.active_model_im.data(), stride, to.active_model_im.data());
        std::copy_n(from.kept_column.data(), parameters, to.kept_column.data());
    }
    if (!first_gram_kept) return;
    std::copy_n(from.first_gram.data(), parameters * parameters, to.first_gram.data());
    if (stage == 3) std::copy_n(from.kept_column.data(), parameters, to.kept_column.data());
}

bool WindowComponents::refuse_fit() noexcept {
    component_count_ = 0;
    return false;
}

void WindowComponents::start_from_coarse_frequencies(std::span<const double> coarse_frequencies) noexcept {
    invalidate_model();
    component_count_ = coarse_frequencies.size();
    std::copy_n(coarse_frequencies.data(), component_count_, frequencies_);
    std::fill(std::begin(amplitudes_), std::end(amplitudes_), std::complex<double>{});
}

// The frame referred to the centre (product in single precision).
void WindowComponents::refer_to_centre(std::span<const std::complex<float>> spectrum,
                                       std::span<const std::complex<float>> reference) noexcept {
    Storage& storage = *storage_;
    for (std::size_t k = 0; k < bin_count_; ++k) {
        const float xr = spectrum[k].real(), xi = spectrum[k].imag();
        const float rr = reference[k].real(), ri = reference[k].imag();
        storage.target_re[k] = static_cast<double>(xr * rr - xi * ri);
        storage.target_im[k] = static_cast<double>(xr * ri + xi * rr);
    }
}

// Bins taking part: the lowest ones and those around each component, as runs
// of consecutive bins, and their targets in columns padded with zeros to a
// whole number of vectors (the kernels run over the padded length, where the
// zeros add nothing).
void WindowComponents::select_active_bins() noexcept {
    Storage& storage = *storage_;
    const std::size_t bins = bin_count_;
    std::fill_n(storage.bin_mask.data(), bins, std::uint8_t{0});
    const auto last_bin = static_cast<std::int64_t>(bins - 1);
    for (std::size_t k = 0; k < std::min(k_low_bins, bins); ++k) storage.bin_mask[k] = 1;
    for (std::size_t c = 0; c < component_count_; ++c) {
        const std::int64_t centre_bin = rounded_bin(frequencies_[c], last_bin + k_bins_around_component + 1);
        const std::int64_t lo = std::max<std::int64_t>(0, centre_bin - k_bins_around_component);
        const std::int64_t hi = std::min(last_bin, centre_bin + k_bins_around_component);
        for (std::int64_t k = lo; k <= hi; ++k) storage.bin_mask[static_cast<std::size_t>(k)] = 1;
    }
    std::size_t active = 0;
    storage.run_count = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        if (storage.bin_mask[k] == 0) continue;
        if (active == 0 || storage.active_bins[active - 1] + 1 != k) storage.runs[storage.run_count++] = {k, active, 0};
        ++storage.runs[storage.run_count - 1].length;
        storage.active_bins[active++] = k;
    }
    active_count_ = active;

    const std::size_t stride = round_up(active, k_column_alignment);
    storage.column_stride = stride;
    for (std::size_t i = 0; i < active; ++i) {
        storage.active_target_re[i] = storage.target_re[storage.active_bins[i]];
        storage.active_target_im[i] = storage.target_im[storage.active_bins[i]];
    }
    for (std::size_t i = active; i < stride; ++i) {
        storage.active_target_re[i] = 0.0;
        storage.active_target_im[i] = 0.0;
        storage.residual_re[i] = 0.0;
        storage.residual_im[i] = 0.0;
    }
}

// How far each component's columns reach: its level is the larger magnitude
// of the target at the two bins around its starting frequency (|A| |W|
// within the window's scalloping loss); its columns reach the bins nearer its
// frequency than the first distance at which the window's sidelobe bound
// (relative to its peak) times that level is below k_fit_floor of the
// strongest level. A level that is not finite reaches every bin.
void WindowComponents::measure_fit_reach() noexcept {
    const Storage& storage = *storage_;
    const auto last_bin = static_cast<std::int64_t>(bin_count_ - 1);
    double levels[k_max_components];
    double strongest = 0.0;
    for (std::size_t c = 0; c < component_count_; ++c) {
        const std::int64_t below =
            std::min(last_bin, std::max<std::int64_t>(0, platform::saturating_floor<std::int64_t>(frequencies_[c])));
        double level = 0.0;
        for (const std::int64_t k : {below, std::min(last_bin, below + 1)}) {
            const auto at = static_cast<std::size_t>(k);
            level = std::max(level, platform::portable_math::hypot(storage.target_re[at], storage.target_im[at]));
        }
        levels[c] = level;
        strongest = std::max(strongest, level);
    }
    const double* bound = storage.tables->far_bound.data();
    const double* const bound_end = bound + bin_count_;
    const double limit = k_fit_floor * strongest * bound[0];
    for (std::size_t c = 0; c < component_count_; ++c) {
        const double level = levels[c];
        if (!std::isfinite(level) || !std::isfinite(limit)) {
            fit_reach_[c] = static_cast<std::int64_t>(bin_count_);
            continue;
        }
        fit_reach_[c] = std::partition_point(bound, bound_end, [&](double b) { return !(level * b <= limit); }) - bound;
    }
}

// The active elements where component c's columns may be non-zero: the bins
// within its reach of its frequency, widened to whole multiples of
// k_band_alignment. For a frequency in 0 .. N/2 every other bin is that far
// from both images (and from their copies N away); any other frequency takes
// every element.
ColumnBand WindowComponents::fit_band(std::size_t c) const noexcept {
    const Storage& storage = *storage_;
    const std::size_t stride = storage.column_stride;
    const double frequency = frequencies_[c];
    if (!(frequency >= 0.0 && frequency <= static_cast<double>(window_length_ / 2))) return {0, stride};
    const auto bins = static_cast<std::int64_t>(bin_count_);
    const std::int64_t reach = fit_reach_[c];
    const auto centre = static_cast<std::int64_t>(frequency);
    const auto lo_bin = static_cast<std::uint64_t>(std::max<std::int64_t>(0, centre - reach));
    const auto hi_bin = static_cast<std::uint64_t>(std::min(bins, centre + reach + 2));
    const ColumnBand band = active_between(storage.active_bins.data(), active_count_, lo_bin, hi_bin);
    return {band.first / k_band_alignment * k_band_alignment, std::min(stride, round_up(band.end, k_band_alignment))};
}

// Taps at the current frequencies.
void WindowComponents::place_taps() noexcept {
    for (std::size_t c = 0; c < component_count_; ++c) {
        taps_[c] = image(-32.0 * frequencies_[c]);
        taps_[k_max_components + c] = image(32.0 * frequencies_[c]);
    }
}

ColumnTaps WindowComponents::column_taps(std::size_t component) const noexcept {
    const Image& negative = taps_[component];
    const Image& positive = taps_[k_max_components + component];
    ColumnTaps taps{
        storage_->tables->transform_re.data(), storage_->tables->transform_im.data(), {}, {}, {}, {}, {}, {}};
    for (int j = 0; j < 4; ++j) {
        taps.negative_offsets[j] = negative.offsets[j];
        taps.negative_values[j] = negative.value_weights[j];
        taps.negative_slopes[j] = negative.slope_weights[j];
        taps.positive_offsets[j] = positive.offsets[j];
        taps.positive_values[j] = positive.value_weights[j];
        taps.positive_slopes[j] = positive.slope_weights[j];
    }
    return taps;
}

// Columns 3c, 3c + 1, 3c + 2 of component c and its share of the model, from
// the taps of its current frequency, over its band (zero elsewhere). When its
// amplitude columns are already in place (unchanged taps, so the same band),
// only the frequency column and the model share.
void WindowComponents::add_component_columns(std::size_t component, bool amplitude_columns_in_place) noexcept {
    Storage& storage = *storage_;
    const std::size_t stride = storage.column_stride;
    const ColumnTaps taps = column_taps(component);
    const ColumnBand band = storage.fit_bands[component];
    const double a = amplitudes_[component].real(), b = amplitudes_[component].imag();
    double* column_re = storage.jacobian_re.data() + (3 * component) * stride;
    double* column_im = storage.jacobian_im.data() + (3 * component) * stride;
    const std::size_t cleared_from = amplitude_columns_in_place ? 2 : 0;
    clear_outside(column_re + cleared_from * stride, column_im + cleared_from * stride,
                  storage.written + 3 * component + cleared_from, 3 - cleared_from, stride, band, active_count_);
    for_each_run_part_in(storage.runs, storage.run_count, band, active_count_,
                         [&](std::size_t first_bin, std::size_t i, std::size_t length) {
                             double* const re[3] = {column_re + i, column_re + stride + i, column_re + 2 * stride + i};
                             double* const im[3] = {column_im + i, column_im + stride + i, column_im + 2 * stride + i};
                             double* const model_re = storage.active_model_re.data() + i;
                             double* const model_im = storage.active_model_im.data() + i;
                             if (amplitude_columns_in_place) {
                                 storage.kernels->component_frequency_column(taps, first_bin, length, a, b, re[0],
                                                                             im[0], re[1], im[1], re[2], im[2],
                                                                             model_re, model_im);
                             } else {
                                 storage.kernels->component_columns(taps, first_bin, length, a, b, re[0], im[0], re[1],
                                                                    im[1], re[2], im[2], model_re, model_im);
                             }
                         });
}

// The same for a component whose amplitude is zero, when its taps and the
// table are finite: the frequency column is then zero (0 times a finite
// slope) and the share of the model exactly nothing (the model, +0 here, only
// ever gains signed zeros), so only the amplitude columns remain.
void WindowComponents::add_component_columns_without_amplitude(std::size_t component) noexcept {
    Storage& storage = *storage_;
    const std::size_t stride = storage.column_stride;
    const ColumnTaps taps = column_taps(component);
    bool finite = storage.tables->transform_finite;
    for (int j = 0; j < 4; ++j) {
        finite = finite && std::isfinite(taps.negative_values[j]) && std::isfinite(taps.negative_slopes[j]) &&
                 std::isfinite(taps.positive_values[j]) && std::isfinite(taps.positive_slopes[j]);
    }
    if (!finite) return add_component_columns(component);
    const ColumnBand band = storage.fit_bands[component];
    double* column_re = storage.jacobian_re.data() + (3 * component) * stride;
    double* column_im = storage.jacobian_im.data() + (3 * component) * stride;
    clear_outside(column_re, column_im, storage.written + 3 * component, 2, stride, band, active_count_);
    for_each_run_part_in(storage.runs, storage.run_count, band, active_count_,
                         [&](std::size_t first_bin, std::size_t i, std::size_t length) {
                             storage.kernels->component_amplitude_columns(taps, first_bin, length, column_re + i,
                                                                          column_im + i, column_re + stride + i,
                                                                          column_im + stride + i);
                         });
    clear_all(column_re + 2 * stride, column_im + 2 * stride, storage.written[3 * component + 2]);
}

// The start of a step's columns: the taps and bands at the current
// frequencies, the columns' padding and the model cleared.
void WindowComponents::start_columns() noexcept {
    Storage& storage = *storage_;
    const std::size_t components = component_count_, active = active_count_, stride = storage.column_stride;
    place_taps();
    for (std::size_t c = 0; c < components; ++c) storage.fit_bands[c] = fit_band(c);
    for (std::size_t j = 0; j < 3 * components; ++j) {
        std::fill(storage.jacobian_re.data() + j * stride + active, storage.jacobian_re.data() + (j + 1) * stride, 0.0);
        std::fill(storage.jacobian_im.data() + j * stride + active, storage.jacobian_im.data() + (j + 1) * stride, 0.0);
    }
    std::fill_n(storage.active_model_re.data(), active, 0.0);
    std::fill_n(storage.active_model_im.data(), active, 0.0);
}

// The columns and the model at the active bins for this step, of the
// components from the cursor up to `end`. The first step (every amplitude
// zero) leaves its amplitude columns in place and keeps its frequencies for
// the second, which then recomputes only what moved.
void WindowComponents::build_columns(int iteration, std::size_t end) noexcept {
    Storage& storage = *storage_;
    for (std::size_t c = fit_column_cursor_; c < end; ++c) {
        if (iteration == 0) {
            // Every amplitude is zero here.
            add_component_columns_without_amplitude(c);
        } else if (iteration == 1) {
            // With zero amplitudes the first step held every frequency column
            // at zero: the frequencies moved only where they were clamped
            // into range.
            const bool kept = std::memcmp(&frequencies_[c], &fit_first_frequencies_[c], sizeof(double)) == 0;
            add_component_columns(c, kept);
            storage.kept_column[3 * c] = storage.kept_column[3 * c + 1] = kept ? 1 : 0;
            storage.kept_column[3 * c + 2] = 0;
        } else {
            add_component_columns(c);
        }
    }
    fit_column_cursor_ = std::max(fit_column_cursor_, end);
}

// The end of a step's columns: the residual (and the first step's
// frequencies kept).
void WindowComponents::finish_columns(int iteration) noexcept {
    Storage& storage = *storage_;
    if (iteration == 0) std::copy_n(frequencies_, component_count_, fit_first_frequencies_);
    for (std::size_t i = 0; i < active_count_; ++i) {
        storage.residual_re[i] = storage.active_target_re[i] - storage.active_model_re[i];
        storage.residual_im[i] = storage.active_target_im[i] - storage.active_model_im[i];
    }
    fit_column_cursor_ = 0;
}

// The second stage: the least-squares step and the damped update. False when
// the solve refuses.
bool WindowComponents::solve_gauss_newton_step(int iteration) noexcept {
    Storage& storage = *storage_;
    // The model is rebuilt by the next step: its arrays hold the solve's
    // corrected residual meanwhile.
    // The first step's Gram table is kept; the second takes from it the
    // entries of the amplitude columns it kept.
    CholeskyLeastSquares::GramReuse reuse{storage.gram_scratch.data(), nullptr, nullptr, nullptr};
    if (iteration == 0) reuse.keep = storage.first_gram.data();
    if (iteration == 1) {
        reuse.known = storage.first_gram.data();
        reuse.given = storage.kept_column.data();
    }
    ColumnBand bands[k_max_fit_parameters];
    for (std::size_t c = 0; c < component_count_; ++c)
        bands[3 * c] = bands[3 * c + 1] = bands[3 * c + 2] = storage.fit_bands[c];
    if (!storage.solver.solve(
            *storage.kernels, storage.jacobian_re.data(), storage.jacobian_im.data(), 3 * component_count_,
            storage.column_stride, storage.residual_re.data(), storage.residual_im.data(), &is_frequency_column,
            {storage.normal_matrix.data(), storage.projection.data(), storage.solution.data(),
             storage.zero_column.data(), storage.active_model_re.data(), storage.active_model_im.data()},
            reuse, bands))
        return false;
    apply_damped_step();
    return true;
}

void WindowComponents::apply_damped_step() noexcept {
    const Storage& storage = *storage_;
    const double half_length = static_cast<double>(window_length_) / 2.0;
    for (std::size_t c = 0; c < component_count_; ++c) {
        const double a = amplitudes_[c].real() + clamp_step(storage.solution[3 * c], 0.1);
        const double b = amplitudes_[c].imag() + clamp_step(storage.solution[3 * c + 1], 0.1);
        amplitudes_[c] = {a, b};
        const double moved = frequencies_[c] + clamp_step(storage.solution[3 * c + 2], 0.2);
        frequencies_[c] = std::min(half_length - 0.25, std::max(0.25, moved));
    }
}

// Frequencies in range and ascending by at least 1/8 bin.
bool WindowComponents::frequencies_in_order() const noexcept {
    const double half_length = static_cast<double>(window_length_) / 2.0;
    for (std::size_t c = 0; c < component_count_; ++c) {
        const double frequency = frequencies_[c];
        if (!std::isfinite(frequency) || frequency < 0.25 || frequency > half_length - 0.25) return false;
        if (c > 0 && !(frequency - frequencies_[c - 1] >= 0.125)) return false;
    }
    return true;
}

// The final model must not fit worse than no model at all. Each component's
// share is taken over its model band only (the bins where one of its images
// reaches 100 dB below the strongest component's peak, measured at the final
// amplitudes): the rest moves the error by far less than the 1 % the check
// allows, and the check then costs what the banded model costs rather than
// every component at every active bin.
bool WindowComponents::fits_better_than_no_model() noexcept {
    Storage& storage = *storage_;
    const std::size_t active = active_count_;
    place_taps();
    std::fill_n(storage.active_model_re.data(), active, 0.0);
    std::fill_n(storage.active_model_im.data(), active, 0.0);
    const double strongest = strongest_amplitude();
    for (std::size_t c = 0; c < component_count_; ++c) {
        const ColumnTaps taps = column_taps(c);
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        const auto [lo, hi] = model_band(c, strongest);
        const ColumnBand band = active_between(storage.active_bins.data(), active, static_cast<std::uint64_t>(lo),
                                               static_cast<std::uint64_t>(hi));
        for_each_run_part_in(storage.runs, storage.run_count, band, active,
                             [&](std::size_t first_bin, std::size_t i, std::size_t length) {
                                 storage.kernels->component_model(taps, first_bin, length, a, b,
                                                                  storage.active_model_re.data() + i,
                                                                  storage.active_model_im.data() + i);
                             });
    }
    double error = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < active; ++i) {
        const double target_re = storage.active_target_re[i], target_im = storage.active_target_im[i];
        const double error_re = target_re - storage.active_model_re[i];
        const double error_im = target_im - storage.active_model_im[i];
        error += error_re * error_re + error_im * error_im;
        energy += target_re * target_re + target_im * target_im;
    }
    return std::isfinite(error) && !(error > 1.01 * energy + 1e-18);
}

}  // namespace experimental_live::components

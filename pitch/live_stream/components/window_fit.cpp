// WindowComponents: the spectral fit.

#include "pitch/live_stream/components/window_components.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/window_components_storage.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace experimental_live::components {
namespace {

// The third column of each component is its frequency's: a dependent one is
// held still for the step, a dependent amplitude column refuses the fit.
bool is_frequency_column(std::size_t j) noexcept { return j % 3 == 2; }

}  // namespace

bool WindowComponents::fit(std::span<const std::complex<float>> spectrum,
                           std::span<const std::complex<float>> reference, std::span<const double> coarse_frequencies,
                           std::size_t count) noexcept {
    const std::size_t bins = bin_count_;
    if (spectrum.size() < bins)
        platform::fatal("fit spectrum shorter than the half spectrum", platform::to_text(spectrum.size()));
    if (reference.size() < bins)
        platform::fatal("fit reference shorter than the half spectrum", platform::to_text(reference.size()));
    const std::size_t n = std::min(count, k_max_components);
    if (coarse_frequencies.size() < n)
        platform::fatal("fewer coarse frequencies than components", platform::to_text(coarse_frequencies.size()));

    Storage& s = *storage_;
    const FitKernels& kern = *s.kernels;
    const double* table_re = s.tables->transform_re.data();
    const double* table_im = s.tables->transform_im.data();

    // 1. Start from the coarse frequencies with zero amplitudes.
    model_built_ = false;
    component_count_ = n;
    std::copy_n(coarse_frequencies.data(), n, frequencies_);
    std::fill(std::begin(amplitudes_), std::end(amplitudes_), std::complex<double>{});

    // 2. The frame referred to the centre (product in single precision).
    for (std::size_t k = 0; k < bins; ++k) {
        const float xr = spectrum[k].real(), xi = spectrum[k].imag();
        const float rr = reference[k].real(), ri = reference[k].imag();
        s.target_re[k] = static_cast<double>(xr * rr - xi * ri);
        s.target_im[k] = static_cast<double>(xr * ri + xi * rr);
    }

    // 3. Bins taking part: the lowest ones and those around each component.
    std::fill_n(s.bin_mask.data(), bins, std::uint8_t{0});
    const auto last_bin = static_cast<std::int64_t>(bins - 1);
    for (std::size_t k = 0; k < std::min(k_low_bins, bins); ++k) s.bin_mask[k] = 1;
    for (std::size_t c = 0; c < n; ++c) {
        const std::int64_t centre_bin = rounded_bin(frequencies_[c], last_bin + k_bins_around_component + 1);
        const std::int64_t lo = std::max<std::int64_t>(0, centre_bin - k_bins_around_component);
        const std::int64_t hi = std::min(last_bin, centre_bin + k_bins_around_component);
        for (std::int64_t k = lo; k <= hi; ++k) s.bin_mask[static_cast<std::size_t>(k)] = 1;
    }
    std::size_t m = 0;
    s.run_count = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        if (s.bin_mask[k] == 0) continue;
        if (m == 0 || s.active_bins[m - 1] + 1 != k) s.runs[s.run_count++] = {k, m, 0};
        ++s.runs[s.run_count - 1].length;
        s.active_bins[m++] = k;
    }
    active_count_ = m;

    // Columns are padded with zeros to a whole number of vectors; the kernels
    // then run over the padded length, where the zeros add nothing.
    const std::size_t stride = round_up(m, k_column_alignment);
    s.column_stride = stride;
    const std::size_t p = 3 * n;
    for (std::size_t i = 0; i < m; ++i) {
        s.active_target_re[i] = s.target_re[s.active_bins[i]];
        s.active_target_im[i] = s.target_im[s.active_bins[i]];
    }
    for (std::size_t i = m; i < stride; ++i) {
        s.active_target_re[i] = 0.0;
        s.active_target_im[i] = 0.0;
        s.residual_re[i] = 0.0;
        s.residual_im[i] = 0.0;
    }

    auto refuse = [this]() noexcept {
        component_count_ = 0;
        return false;
    };

    auto column_taps = [this, table_re, table_im](std::size_t c) noexcept {
        const Image& neg = taps_[c];
        const Image& pos = taps_[k_max_components + c];
        ColumnTaps ct{table_re, table_im, {}, {}, {}, {}, {}, {}};
        for (int j = 0; j < 4; ++j) {
            ct.negative_offsets[j] = neg.offsets[j];
            ct.negative_values[j] = neg.value_weights[j];
            ct.negative_slopes[j] = neg.slope_weights[j];
            ct.positive_offsets[j] = pos.offsets[j];
            ct.positive_values[j] = pos.value_weights[j];
            ct.positive_slopes[j] = pos.slope_weights[j];
        }
        return ct;
    };

    // Columns 3c, 3c + 1, 3c + 2 of component c and its share of the model,
    // from the taps of its current frequency.
    auto add_columns = [&s, this, &column_taps](std::size_t c, std::size_t stride) noexcept {
        const ColumnTaps ct = column_taps(c);
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        double* ar = s.jacobian_re.data() + (3 * c) * stride;
        double* ai = s.jacobian_im.data() + (3 * c) * stride;
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            s.kernels->component_columns(ct, run.first_bin, run.length, a, b, ar + i, ai + i, ar + stride + i,
                                         ai + stride + i, ar + 2 * stride + i, ai + 2 * stride + i,
                                         s.active_model_re.data() + i, s.active_model_im.data() + i);
        }
    };

    // The same for a component whose amplitude is zero, when its taps and the
    // table are finite: the frequency column is then zero (0 times a finite
    // slope) and the share of the model exactly nothing (the model, +0 here,
    // only ever gains signed zeros), so only the amplitude columns remain.
    auto add_columns_without_amplitude = [&s, &column_taps, &add_columns](std::size_t c, std::size_t m,
                                                                          std::size_t stride) noexcept {
        const ColumnTaps ct = column_taps(c);
        bool finite = s.tables->transform_finite;
        for (int j = 0; j < 4; ++j) {
            finite = finite && std::isfinite(ct.negative_values[j]) && std::isfinite(ct.negative_slopes[j]) &&
                     std::isfinite(ct.positive_values[j]) && std::isfinite(ct.positive_slopes[j]);
        }
        if (!finite) return add_columns(c, stride);
        double* ar = s.jacobian_re.data() + (3 * c) * stride;
        double* ai = s.jacobian_im.data() + (3 * c) * stride;
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            s.kernels->component_amplitude_columns(ct, run.first_bin, run.length, ar + i, ai + i, ar + stride + i,
                                                   ai + stride + i);
        }
        std::fill_n(ar + 2 * stride, m, 0.0);
        std::fill_n(ai + 2 * stride, m, 0.0);
    };

    // The same for a component whose amplitude columns are already in place
    // (unchanged taps): only the frequency column and the model share.
    auto add_frequency_column = [&s, this, &column_taps](std::size_t c, std::size_t stride) noexcept {
        const ColumnTaps ct = column_taps(c);
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        double* ar = s.jacobian_re.data() + (3 * c) * stride;
        double* ai = s.jacobian_im.data() + (3 * c) * stride;
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            s.kernels->component_frequency_column(ct, run.first_bin, run.length, a, b, ar + i, ai + i, ar + stride + i,
                                                  ai + stride + i, ar + 2 * stride + i, ai + 2 * stride + i,
                                                  s.active_model_re.data() + i, s.active_model_im.data() + i);
        }
    };

    // The frequencies of the first step's taps.
    double first_frequencies[k_max_components] = {};

    double* const r_matrix = s.normal_matrix.data();
    const double half_length = static_cast<double>(window_length_) / 2.0;

    // 4. Four damped Gauss-Newton steps.
    for (int iteration = 0; iteration < 4; ++iteration) {
        if (iteration == 1) {
            // The first step's amplitude columns become this step's.
            s.jacobian_re.swap(s.first_columns_re);
            s.jacobian_im.swap(s.first_columns_im);
        }
        // 4.1 Taps at the current frequencies.
        for (std::size_t c = 0; c < n; ++c) {
            taps_[c] = image(-32.0 * frequencies_[c]);
            taps_[k_max_components + c] = image(32.0 * frequencies_[c]);
        }
        for (std::size_t j = 0; j < p; ++j) {
            std::fill(s.jacobian_re.data() + j * stride + m, s.jacobian_re.data() + (j + 1) * stride, 0.0);
            std::fill(s.jacobian_im.data() + j * stride + m, s.jacobian_im.data() + (j + 1) * stride, 0.0);
        }
        // 4.2 Columns and model at the active bins.
        std::fill_n(s.active_model_re.data(), m, 0.0);
        std::fill_n(s.active_model_im.data(), m, 0.0);
        if (iteration == 0) {
            // Every amplitude is zero here.
            for (std::size_t c = 0; c < n; ++c) {
                add_columns_without_amplitude(c, m, stride);
                std::memcpy(s.first_columns_re.data() + 3 * c * stride, s.jacobian_re.data() + 3 * c * stride,
                            2 * stride * sizeof(double));
                std::memcpy(s.first_columns_im.data() + 3 * c * stride, s.jacobian_im.data() + 3 * c * stride,
                            2 * stride * sizeof(double));
            }
            std::copy_n(frequencies_, n, first_frequencies);
        } else if (iteration == 1) {
            // With zero amplitudes the first step held every frequency
            // column at zero: the frequencies moved only where they were
            // clamped into range.
            for (std::size_t c = 0; c < n; ++c) {
                if (std::memcmp(&frequencies_[c], &first_frequencies[c], sizeof(double)) != 0) {
                    add_columns(c, stride);
                    continue;
                }
                add_frequency_column(c, stride);
            }
        } else {
            for (std::size_t c = 0; c < n; ++c) add_columns(c, stride);
        }
        // 4.3 Residual.
        for (std::size_t i = 0; i < m; ++i) {
            s.residual_re[i] = s.active_target_re[i] - s.active_model_re[i];
            s.residual_im[i] = s.active_target_im[i] - s.active_model_im[i];
        }
        // 4.4 The least-squares step.
        if (!s.solver.solve(kern, s.jacobian_re.data(), s.jacobian_im.data(), p, stride, s.residual_re.data(),
                            s.residual_im.data(), &is_frequency_column,
                            {r_matrix, s.projection.data(), s.solution.data(), s.zero_column.data()}))
            return refuse();
        // 4.5 Damped update.
        for (std::size_t c = 0; c < n; ++c) {
            const double a = amplitudes_[c].real() + clamp_step(s.solution[3 * c], 0.1);
            const double b = amplitudes_[c].imag() + clamp_step(s.solution[3 * c + 1], 0.1);
            amplitudes_[c] = {a, b};
            const double moved = frequencies_[c] + clamp_step(s.solution[3 * c + 2], 0.2);
            frequencies_[c] = std::min(half_length - 0.25, std::max(0.25, moved));
        }
    }

    // 5. Frequencies in range and ascending by at least 1/8 bin.
    for (std::size_t c = 0; c < n; ++c) {
        const double nu = frequencies_[c];
        if (!std::isfinite(nu) || nu < 0.25 || nu > half_length - 0.25) return refuse();
        if (c > 0 && !(nu - frequencies_[c - 1] >= 0.125)) return refuse();
    }

    // 6. The final model must not fit worse than no model at all.
    for (std::size_t c = 0; c < n; ++c) {
        taps_[c] = image(-32.0 * frequencies_[c]);
        taps_[k_max_components + c] = image(32.0 * frequencies_[c]);
    }
    std::fill_n(s.active_model_re.data(), m, 0.0);
    std::fill_n(s.active_model_im.data(), m, 0.0);
    for (std::size_t c = 0; c < n; ++c) {
        const ColumnTaps ct = column_taps(c);
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            kern.component_model(ct, run.first_bin, run.length, a, b, s.active_model_re.data() + i,
                                 s.active_model_im.data() + i);
        }
    }
    double error = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double tr = s.active_target_re[i], ti = s.active_target_im[i];
        const double er = tr - s.active_model_re[i], ei = ti - s.active_model_im[i];
        error += er * er + ei * ei;
        energy += tr * tr + ti * ti;
    }
    if (!std::isfinite(error) || error > 1.01 * energy + 1e-18) return refuse();
    return true;
}

}  // namespace experimental_live::components

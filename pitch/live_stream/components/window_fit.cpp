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

bool WindowComponents::fit(std::span<const std::complex<float>> spectrum,
                           std::span<const std::complex<float>> reference,
                           std::span<const double> coarse_frequencies, std::size_t count) noexcept {
    const std::size_t bins = bin_count_;
    if (spectrum.size() < bins) platform::fatal("fit spectrum shorter than the half spectrum", platform::to_text(spectrum.size()));
    if (reference.size() < bins) platform::fatal("fit reference shorter than the half spectrum", platform::to_text(reference.size()));
    const std::size_t n = std::min(count, k_max_components);
    if (coarse_frequencies.size() < n) platform::fatal("fewer coarse frequencies than components", platform::to_text(coarse_frequencies.size()));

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
            s.kernels->component_columns(ct, run.first_bin, run.length, a, b, ar + i, ai + i,
                                         ar + stride + i, ai + stride + i, ar + 2 * stride + i,
                                         ai + 2 * stride + i, s.active_model_re.data() + i,
                                         s.active_model_im.data() + i);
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
            s.kernels->component_amplitude_columns(ct, run.first_bin, run.length, ar + i, ai + i,
                                                   ar + stride + i, ai + stride + i);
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
            s.kernels->component_frequency_column(ct, run.first_bin, run.length, a, b, ar + i, ai + i,
                                                  ar + stride + i, ai + stride + i, ar + 2 * stride + i,
                                                  ai + 2 * stride + i, s.active_model_re.data() + i,
                                                  s.active_model_im.data() + i);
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
        // 4.4 Modified Gram-Schmidt with one conditional second pass.
        //
        // Each column j is orthogonalised against the earlier unit columns
        // ("sources") in order, x_j -= dot(q_i, x_j) q_i, each update fused
        // with the inner product against the next source. The columns are
        // taken in blocks small enough to stay in the first-level cache: a
        // block is first caught up with every source found before it (each
        // source read once for the whole block, the block's columns updated
        // independently of each other), then finished column by column, each
        // new source being applied at once to the rest of the block. Every
        // column still sees exactly the sequence of updates that
        // column-by-column order gives it. Columns that are exactly zero (held
        // frequencies) and columns found dependent are not sources: their
        // coefficients and updates would all be zero.
        std::fill_n(r_matrix, p * p, 0.0);
        double* const xr_base = s.jacobian_re.data();
        double* const xi_base = s.jacobian_im.data();
        auto column_re = [xr_base, stride](std::size_t j) noexcept { return xr_base + j * stride; };
        auto column_im = [xi_base, stride](std::size_t j) noexcept { return xi_base + j * stride; };
        for (std::size_t j = 0; j < p; j += k_max_block_columns) {
            const std::size_t count = std::min(k_max_block_columns, p - j);
            const double* norm_re[k_max_block_columns];
            const double* norm_im[k_max_block_columns];
            for (std::size_t l = 0; l < count; ++l) {
                norm_re[l] = column_re(j + l);
                norm_im[l] = column_im(j + l);
            }
            kern.squared_norms(norm_re, norm_im, count, s.initial_norm + j, stride);
            for (std::size_t l = 0; l < count; ++l) s.initial_norm[j + l] = std::sqrt(s.initial_norm[j + l]);
        }
        for (std::size_t j = 0; j < p; ++j) {
            const double rho0 = s.initial_norm[j];
            s.zero_column[j] = 0;
            if (rho0 < 1e-12) {
                // Dependent before any work: an amplitude column refuses; a
                // frequency column is held still in this step.
                if (j % 3 != 2) return refuse();
                std::fill_n(column_re(j), stride, 0.0);
                std::fill_n(column_im(j), stride, 0.0);
                s.zero_column[j] = 1;
                r_matrix[j * p + j] = 1.0;
                s.projection[j] = 0.0;
            }
        }
        std::size_t source_count = 0;
        // The sources' columns in the order they were found, and the
        // coefficients a sweep records for each of them.
        const double* source_re[k_max_fit_parameters];
        const double* source_im[k_max_fit_parameters];
        double sweep_coefficients[k_max_fit_parameters * k_block_columns];
        for (std::size_t block = 0; block < p; block += k_block_columns) {
            const std::size_t block_end = std::min(p, block + k_block_columns);
            if (source_count > 0) {
                // Catch up with all sources but the last, whose update stays pending.
                std::size_t live[k_block_columns];
                double* live_re[k_block_columns];
                double* live_im[k_block_columns];
                double coefficients[k_block_columns];
                std::size_t live_count = 0;
                for (std::size_t k = block; k < block_end; ++k) {
                    if (s.zero_column[k] != 0) continue;
                    live[live_count] = k;
                    live_re[live_count] = column_re(k);
                    live_im[live_count] = column_im(k);
                    ++live_count;
                }
                kern.sweep_columns(live_re, live_im, live_count, source_re, source_im, source_count,
                                   sweep_coefficients, coefficients, stride);
                for (std::size_t t = 0; t + 1 < source_count; ++t) {
                    const std::size_t i = s.sources[t];
                    const double* recorded = sweep_coefficients + t * k_block_columns;
                    for (std::size_t l = 0; l < live_count; ++l) r_matrix[i * p + live[l]] += recorded[l];
                }
                for (std::size_t l = 0; l < live_count; ++l) s.pending[live[l]] = coefficients[l];
            }
            for (std::size_t j = block; j < block_end; ++j) {
                if (s.zero_column[j] != 0) continue;
                double* xr = column_re(j);
                double* xi = column_im(j);
                const double rho0 = s.initial_norm[j];
                // First pass: only the last source's update is still outstanding.
                double remaining_sq;
                if (source_count == 0) {
                    remaining_sq = kern.dot(xr, xi, xr, xi, stride);
                } else {
                    const std::size_t last = s.sources[source_count - 1];
                    r_matrix[last * p + j] += s.pending[j];
                    remaining_sq = kern.subtract_and_dot(xr, xi, column_re(last), column_im(last),
                                                         s.pending[j], xr, xi, stride);
                }
                // Second pass, column by column, when the first lost too much.
                const double remaining = std::sqrt(remaining_sq);
                if (source_count > 0 && (std::isnan(remaining) || remaining < 0.7071067811865476 * rho0)) {
                    double* const column_re_j[1] = {xr};
                    double* const column_im_j[1] = {xi};
                    double last_coefficient = 0.0;
                    kern.sweep_columns(column_re_j, column_im_j, 1, source_re, source_im, source_count,
                                       sweep_coefficients, &last_coefficient, stride);
                    for (std::size_t t = 0; t + 1 < source_count; ++t)
                        r_matrix[s.sources[t] * p + j] += sweep_coefficients[t * k_block_columns];
                    const std::size_t last = s.sources[source_count - 1];
                    r_matrix[last * p + j] += last_coefficient;
                    remaining_sq = kern.subtract_and_dot(xr, xi, column_re(last), column_im(last), last_coefficient,
                                                         xr, xi, stride);
                }
                const double rho = std::sqrt(remaining_sq);
                if (rho < 1e-5 * rho0) {
                    if (j % 3 != 2) return refuse();
                    std::fill_n(xr, stride, 0.0);
                    std::fill_n(xi, stride, 0.0);
                    s.zero_column[j] = 1;
                    r_matrix[j * p + j] = 1.0;
                    s.projection[j] = 0.0;
                    continue;
                }
                r_matrix[j * p + j] = rho;
                s.projection[j] = kern.divide_and_dot(xr, xi, rho, s.residual_re.data(), s.residual_im.data(), stride);
                // q_j is final: apply the previous source to the rest of the
                // block and take the coefficients against q_j.
                {
                    std::size_t rest[k_block_columns];
                    double* rest_re[k_block_columns];
                    double* rest_im[k_block_columns];
                    double coefficients[k_block_columns];
                    std::size_t rest_count = 0;
                    for (std::size_t k = j + 1; k < block_end; ++k) {
                        if (s.zero_column[k] != 0) continue;
                        rest[rest_count] = k;
                        rest_re[rest_count] = column_re(k);
                        rest_im[rest_count] = column_im(k);
                        coefficients[rest_count] = s.pending[k];
                        ++rest_count;
                    }
                    if (source_count == 0) {
                        kern.dot_columns(xr, xi, rest_re, rest_im, rest_count, coefficients, stride);
                    } else {
                        const std::size_t last = s.sources[source_count - 1];
                        for (std::size_t l = 0; l < rest_count; ++l) r_matrix[last * p + rest[l]] += coefficients[l];
                        kern.subtract_and_dot_columns(rest_re, rest_im, rest_count, column_re(last), column_im(last),
                                                      coefficients, xr, xi, coefficients, stride);
                    }
                    for (std::size_t l = 0; l < rest_count; ++l) s.pending[rest[l]] = coefficients[l];
                }
                source_re[source_count] = xr;
                source_im[source_count] = xi;
                s.sources[source_count++] = j;
            }
        }
        // 4.5 Back substitution.
        for (std::size_t jj = p; jj-- > 0;) {
            double sum = s.projection[jj];
            for (std::size_t k = jj + 1; k < p; ++k) sum -= r_matrix[jj * p + k] * s.solution[k];
            const double delta = sum / r_matrix[jj * p + jj];
            if (!std::isfinite(delta)) return refuse();
            s.solution[jj] = delta;
        }
        // 4.6 Damped update.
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

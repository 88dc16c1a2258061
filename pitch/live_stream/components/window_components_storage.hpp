#pragma once

// What the parts of WindowComponents share (window_components.cpp, window_model.cpp,
// window_fit.cpp, window_recent_fit.cpp, oscillator_bank.cpp): the storage, the tables
// and a few helpers. Not part of the interface.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>

#include "pitch/live_stream/components/cholesky_least_squares.hpp"
#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/model_kernels.hpp"
#include "pitch/live_stream/components/window_components.hpp"
#include "platform/aligned_buffer.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace experimental_live::components {

template <typename T>
using AlignedArray = platform::AlignedBuffer<T>;

namespace {

// Storage of the tables and the fits; a failure stops the program.
template <typename T>
inline AlignedArray<T> allocated(std::size_t count) {
    AlignedArray<T> array = AlignedArray<T>::allocate(count);
    if (count != 0 && array.data() == nullptr)
        platform::fatal("window component storage unavailable", platform::to_text(count));
    return array;
}

constexpr double k_two_pi = 2.0 * std::numbers::pi;
// Bins always fitted (the lowest ones), and the half-width of the bins
// around each component.
constexpr std::size_t k_low_bins = 8;
constexpr std::int64_t k_bins_around_component = 8;
// Every column of the fit starts on a 64-byte boundary.
constexpr std::size_t k_column_alignment = 8;
// Columns orthogonalised together (a few kilobytes each).
constexpr std::size_t k_block_columns = k_max_block_columns;

inline std::size_t round_up(std::size_t value, std::size_t multiple) noexcept {
    return (value + multiple - 1) / multiple * multiple;
}

// The largest sum of the magnitudes of the four Catmull-Rom weights (at a
// half step): no interpolated value exceeds the largest of its taps by more.
constexpr double k_interpolation_gain = 1.25;

// Whole offsets the single-precision copy of the table holds beyond 0 and N/2.
constexpr std::int64_t k_folded_margin = 2;

// round(x) half away from zero, limited to 0..limit; NaN gives 0.
inline std::int64_t rounded_bin(double x, std::int64_t limit) noexcept {
    if (!(x > 0.0)) return 0;  // also NaN
    const double r = std::round(x);
    if (r >= static_cast<double>(limit)) return limit;
    return static_cast<std::int64_t>(r);
}

inline double clamp_step(double x, double limit) noexcept {
    // x is finite here (a non-finite step refuses the fit before any update).
    if (x < -limit) return -limit;
    if (x > limit) return limit;
    return x;
}

struct Evaluated {
    double vr, vi, sr, si;
};

// Value and slope of one image at bin k, in tap order 0..3.
[[gnu::always_inline]] inline Evaluated evaluate(const Image& image, const double* table_re, const double* table_im,
                                                 std::uint64_t k) noexcept {
    const double* r0 = table_re + image.offsets[0] + k;
    const double* r1 = table_re + image.offsets[1] + k;
    const double* r2 = table_re + image.offsets[2] + k;
    const double* r3 = table_re + image.offsets[3] + k;
    const double* i0 = table_im + image.offsets[0] + k;
    const double* i1 = table_im + image.offsets[1] + k;
    const double* i2 = table_im + image.offsets[2] + k;
    const double* i3 = table_im + image.offsets[3] + k;
    const double* c = image.value_weights;
    const double* s = image.slope_weights;
    return {c[0] * *r0 + c[1] * *r1 + c[2] * *r2 + c[3] * *r3, c[0] * *i0 + c[1] * *i1 + c[2] * *i2 + c[3] * *i3,
            s[0] * *r0 + s[1] * *r1 + s[2] * *r2 + s[3] * *r3, s[0] * *i0 + s[1] * *i1 + s[2] * *i2 + s[3] * *i3};
}

}  // namespace

// The tables an instance reads and never writes after they are built.
struct TransformTables {
    AlignedArray<double> transform_re, transform_im;  // 32 u each
    // The tables' offsets -2 .. N/2 + 2 rounded to nearest single precision,
    // read by ensure_model only: the model is only ever used in single
    // precision, and every other offset it needs is a conjugate of one of
    // these (see model_kernels.hpp). Row p holds W(c + p/32) for c in
    // -2 .. N/2 + 2 at p * folded_stride + c + 2: about 0.5 MB at N = 4096,
    // small enough to stay in the second-level cache between frames.
    std::size_t folded_stride = 0;
    AlignedArray<float> folded_re, folded_im;  // 32 * folded_stride each
    // far_bound[d] (d = 0 .. N/2) bounds |W(f)| as the model interpolates it
    // at every offset f at least d bins from the nearest multiple of N: the
    // largest table entry within reach of its taps, times
    // k_interpolation_gain. Not increasing in d; far_bound[0] is the gain
    // times the transform's largest magnitude.
    AlignedArray<double> far_bound;
    bool transform_finite = false;  // no table entry is infinite or NaN
};

// The recent fit's phasor of each component (its phase and its step per
// sample) and the component's sums of the samples times the phase's cosine and
// sine so far.
struct RecentPhasors {
    alignas(64) double phase_re[k_max_components];
    alignas(64) double phase_im[k_max_components];
    alignas(64) double step_re[k_max_components];
    alignas(64) double step_im[k_max_components];
    alignas(64) double sum_cos[k_max_components];
    alignas(64) double sum_sin[k_max_components];
};

struct WindowComponents::Storage {
    const FitKernels* kernels = nullptr;
    const ModelKernels* model_kernels = nullptr;

    // The tabulated transform, shared by every instance built from the same
    // window and centre (see shared_tables).
    std::shared_ptr<const TransformTables> tables;
    AlignedArray<double> target_re, target_im;  // K: the centre-referred half spectrum
    AlignedArray<std::uint8_t> bin_mask;        // K
    AlignedArray<std::uint64_t> active_bins;    // K
    // The active bins as runs of consecutive bins.
    struct Run {
        std::size_t first_bin, first_index, length;
    };
    Run runs[k_max_components + 1] = {};
    std::size_t run_count = 0;
    // Each component's band of the step under way (WindowComponents::fit_band).
    ColumnBand fit_bands[k_max_components] = {};
    // The fit's columns over the active bins, column j at j * column_stride.
    std::size_t column_capacity = 0;
    std::size_t column_stride = 0;
    AlignedArray<double> jacobian_re, jacobian_im;  // 72 * column_capacity
    // The active elements where column j may hold something other than zero
    // (in both parts); the column is zero at every other active element.
    // Each step clears only what its bands leave of these.
    ColumnBand written[k_max_fit_parameters] = {};
    AlignedArray<double> residual_re, residual_im;            // column_capacity
    AlignedArray<double> active_target_re, active_target_im;  // column_capacity
    AlignedArray<double> active_model_re, active_model_im;    // column_capacity
    // The first step's Gram table (upper triangle): the second step starts
    // from the same frequencies (the first cannot move them), so the
    // amplitude columns it keeps (kept_column) have the same inner products.
    AlignedArray<double> first_gram;            // 72 * 72
    AlignedArray<std::uint8_t> kept_column;     // 72
    AlignedArray<double> gram_scratch;          // 72 * 72: the solve's packed table
    AlignedArray<double> normal_matrix;         // 72 * 72
    AlignedArray<double> projection, solution;  // 72 each
    AlignedArray<std::uint8_t> zero_column;     // 72: column known to be exactly zero
    CholeskyLeastSquares solver;                // the fit's least-squares step
    AlignedArray<double> recent_samples;        // K
    RecentPhasors recent_phasors;               // fit_recent's correlation under way
    RecentGramWork gram_work;                   // fit_recent's pairs of components
    AlignedArray<double> bank_samples;          // K: next_samples' output
    AlignedArray<double> model_re, model_im;    // K
};

}  // namespace experimental_live::components

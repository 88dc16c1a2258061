/*
 * Supplies the SSE2 and plain C++ versions of the fit's vector kernels, gathers them with the
 * column builders from fit_kernel_loops.hpp into one table, and chooses between that table and the
 * AVX2 and AVX-512 ones at load time. Callers reach the kernels through the two accessors at the
 * end, which only read the stored choice. The inner products rest on dot_sse: the multi-column and
 * Gram forms repeat its accumulators and summation order, so grouping columns does not change a
 * bit. The kernels work on arrays the caller owns and keep no state between calls.
 */
#include "pitch/live_stream/components/fit_kernels.hpp"

#include <immintrin.h>

#include <algorithm>

#include "pitch/live_stream/components/fit_kernel_loops.hpp"
#include "platform/cpu_dispatch.hpp"

namespace experimental_live::components {

// The vector versions (fit_kernels_vector.cpp), one per instruction set.
namespace avx2 {
// Named here and handed to choose_kernels below as a function; this unit makes no call to it
// itself.
FitKernels fit_kernels() noexcept;
}  // namespace avx2
namespace avx512 {
FitKernels fit_kernels() noexcept;
}  // namespace avx512

namespace {

// Multi-column forms built from a single-column kernel, one column after the
// other: identical to calling it per column by construction.
template <double (*Dot)(const double*, const double*, const double*, const double*, std::size_t) noexcept>
void squared_norms_each(const double* const* x_re, const double* const* x_im, std::size_t count, double* norms,
                        std::size_t n) noexcept {
    // A column's inner product with itself is the sum of its squared real and imaginary parts. No
    // square root is taken, so norms receives squares.
    for (std::size_t j = 0; j < count; ++j) norms[j] = Dot(x_re[j], x_im[j], x_re[j], x_im[j], n);
}

template <double (*Update)(double*, double*, const double*, const double*, double, const double*, const double*,
                           std::size_t) noexcept>
void subtract_and_dot_columns_each(double* const* x_re, double* const* x_im, std::size_t count, const double* q_re,
                                   const double* q_im, const double* coefficients, const double* next_re,
                                   const double* next_im, double* dots, std::size_t n) noexcept {
    // All columns lose a multiple of the same q, each with its own coefficient. dots[j] is then
    // the product of the already updated column j with next, not of the column as it came in.
    for (std::size_t j = 0; j < count; ++j)
        dots[j] = Update(x_re[j], x_im[j], q_re, q_im, coefficients[j], next_re, next_im, n);
}

template <void (*DotColumns)(const double*, const double*, double* const*, double* const*, std::size_t, double*,
                             std::size_t) noexcept,
          void (*UpdateColumns)(double* const*, double* const*, std::size_t, const double*, const double*,
                                const double*, const double*, const double*, double*, std::size_t) noexcept>
void sweep_columns_each(double* const* x_re, double* const* x_im, std::size_t count, const double* const* q_re,
                        const double* const* q_im, std::size_t sources, double* coefficients, double* pending,
                        std::size_t n) noexcept {
    // Needs at least one source, since q[0] is read before any count is checked. From here on,
    // pending holds the products of the columns, as they currently stand, with the next source to
    // be removed.
    DotColumns(q_re[0], q_im[0], x_re, x_im, count, pending, n);
    // The last source is only measured, not subtracted. With sources = 3, q[0] and q[1] are
    // removed and their coefficients fill rows 0 and 1, while the products with q[2] are left in
    // pending and row 2 is not written.
    for (std::size_t t = 0; t + 1 < sources; ++t) {
        // Rows lie k_max_block_columns apart whatever count is, so count must not exceed that or a
        // row would run into the next.
        double* recorded = coefficients + t * k_max_block_columns;
        // The update below both reads these coefficients and overwrites pending with the next
        // source's products, so they are copied out first.
        for (std::size_t j = 0; j < count; ++j) recorded[j] = pending[j];
        UpdateColumns(x_re, x_im, count, q_re[t], q_im[t], recorded, q_re[t + 1], q_im[t + 1], pending, n);
    }
}

// One row of the Cholesky factorisation, in place: from row k, at columns k and up, it takes
// factor[s][k] * factor[s][l] for each earlier row s that is not held. Those rows must be final
// already. The diagonal is left as the squared remaining norm, with no root or division: if row 0
// is (2, 1) and the Gram entry at (1, 1) is 5, it becomes 5 - 1 * 1 = 4.
void update_row_plain(double* factor, std::size_t columns, std::size_t k, const std::uint8_t* held) noexcept {
    constexpr std::size_t group = 8;
    double* const target = factor + k * columns;
    std::size_t l = k;
    // Whole groups in four SSE registers, each entry rounded as below.
    for (; l + group <= columns; l += group) {
        // The eight entries stay in registers while all earlier rows pass, so the target is loaded
        // and stored once per group. It can wait until the end because the rows read are all above
        // row k.
        __m128d x0 = _mm_loadu_pd(target + l), x1 = _mm_loadu_pd(target + l + 2);
        __m128d x2 = _mm_loadu_pd(target + l + 4), x3 = _mm_loadu_pd(target + l + 6);
        for (std::size_t s = 0; s < k; ++s) {
            // A held column takes no part in the solve, so its row must not reduce later ones.
            if (held[s] != 0) continue;
            const double* const row = factor + s * columns;
            // Column k's share in direction s, the one factor common to the whole of this row's
            // contribution.
            const __m128d c = _mm_set1_pd(row[k]);
            x0 = _mm_sub_pd(x0, _mm_mul_pd(c, _mm_loadu_pd(row + l)));
            x1 = _mm_sub_pd(x1, _mm_mul_pd(c, _mm_loadu_pd(row + l + 2)));
            x2 = _mm_sub_pd(x2, _mm_mul_pd(c, _mm_loadu_pd(row + l + 4)));
            x3 = _mm_sub_pd(x3, _mm_mul_pd(c, _mm_loadu_pd(row + l + 6)));
        }
        _mm_storeu_pd(target + l, x0);
        _mm_storeu_pd(target + l + 2, x1);
        _mm_storeu_pd(target + l + 4, x2);
        _mm_storeu_pd(target + l + 6, x3);
    }
    // Runs at most once, for the one to seven entries left over. With columns = 11 and k = 2 the
    // vector loop covers 2 to 9 and this one covers 10. Rows are subtracted in the same ascending
    // order as above, so an entry's bits do not depend on which loop handles it.
    for (; l < columns; l += group) {
        const std::size_t count = std::min(group, columns - l);
        double x[group];
        for (std::size_t j = 0; j < count; ++j) x[j] = target[l + j];
        for (std::size_t s = 0; s < k; ++s) {
            if (held[s] != 0) continue;
            const double* const row = factor + s * columns;
            const double c = row[k];
            for (std::size_t j = 0; j < count; ++j) x[j] -= c * row[l + j];
        }
        for (std::size_t j = 0; j < count; ++j) target[l + j] = x[j];
    }
}

// Forms out = r - sum of coefficients[j] * x[j], removing one column after another in index order,
// which fixes the rounding. The output must not overlap the columns, because they are still being
// read after it has been written. With count = 0 the result is a copy of r.
void subtract_columns_plain(const double* r_re, const double* r_im, const double* const* x_re,
                            const double* const* x_im, const double* coefficients, std::size_t count, double* out_re,
                            double* out_im, std::size_t n) noexcept {
    std::copy_n(r_re, n, out_re);
    std::copy_n(r_im, n, out_im);
    for (std::size_t j = 0; j < count; ++j) {
        const double c = coefficients[j];
        for (std::size_t i = 0; i < n; ++i) {
            out_re[i] -= c * x_re[j][i];
            out_im[i] -= c * x_im[j][i];
        }
    }
}

// The baseline: two lanes, each product rounded before it is added.

double dot_sse(const double* a_re, const double* a_im, const double* b_re, const double* b_im, std::size_t n) noexcept {
    // s0 and s2 gather real products, s1 and s3 imaginary ones, for the first and second pair of
    // each four elements. This split and the order in which the sums are joined decide the last
    // bits, so dot_columns_sse_body must change along with it.
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    std::size_t i = 0;
    // Written as i + 4 <= n because n - 4 would wrap round for n below 4.
    for (; i + 4 <= n; i += 4) {
        s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(a_re + i), _mm_loadu_pd(b_re + i)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(a_im + i), _mm_loadu_pd(b_im + i)));
        s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(a_re + i + 2), _mm_loadu_pd(b_re + i + 2)));
        s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(a_im + i + 2), _mm_loadu_pd(b_im + i + 2)));
    }
    const __m128d s = _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3));
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, s);
    double sum = lanes[0] + lanes[1];
    // Up to three elements remain; each one's real and imaginary products are added together
    // before they join the sum. With n = 6, elements 0 to 3 go through the accumulators and 4 and
    // 5 through here.
    for (; i < n; ++i) sum += a_re[i] * b_re[i] + a_im[i] * b_im[i];
    return sum;
}

// dot_sse of the column a with the C columns b, each bit for bit: each keeps
// dot_sse's four accumulators and order, and a is loaded once for all (the
// loads, not the arithmetic, bound dot_sse). With C = 3 the twelve
// accumulators, one operand of a and one of b fill the sixteen registers.
template <std::size_t C>
void dot_columns_sse_body(const double* a_re, const double* a_im, const double* const* b_re, const double* const* b_im,
                          std::size_t n, double* to) noexcept {
    __m128d s0[C], s1[C], s2[C], s3[C];
    for (std::size_t c = 0; c < C; ++c) s0[c] = s1[c] = s2[c] = s3[c] = _mm_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128d ar0 = _mm_loadu_pd(a_re + i);
        for (std::size_t c = 0; c < C; ++c) s0[c] = _mm_add_pd(s0[c], _mm_mul_pd(ar0, _mm_loadu_pd(b_re[c] + i)));
        const __m128d ai0 = _mm_loadu_pd(a_im + i);
        for (std::size_t c = 0; c < C; ++c) s1[c] = _mm_add_pd(s1[c], _mm_mul_pd(ai0, _mm_loadu_pd(b_im[c] + i)));
        const __m128d ar1 = _mm_loadu_pd(a_re + i + 2);
        for (std::size_t c = 0; c < C; ++c) s2[c] = _mm_add_pd(s2[c], _mm_mul_pd(ar1, _mm_loadu_pd(b_re[c] + i + 2)));
        const __m128d ai1 = _mm_loadu_pd(a_im + i + 2);
        for (std::size_t c = 0; c < C; ++c) s3[c] = _mm_add_pd(s3[c], _mm_mul_pd(ai1, _mm_loadu_pd(b_im[c] + i + 2)));
    }
    for (std::size_t c = 0; c < C; ++c) {
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, _mm_add_pd(_mm_add_pd(s0[c], s1[c]), _mm_add_pd(s2[c], s3[c])));
        double sum = lanes[0] + lanes[1];
        // Counts with its own t, because i has to stay at the start of the tail for the next
        // column.
        for (std::size_t t = i; t < n; ++t) sum += a_re[t] * b_re[c][t] + a_im[t] * b_im[c][t];
        to[c] = sum;
    }
}

// dot_sse of the column a with `count` columns b, three at a time.
void dot_columns_sse_from(const double* a_re, const double* a_im, const double* const* b_re, const double* const* b_im,
                          std::size_t count, double* to, std::size_t n) noexcept {
    // Five columns go as three and two, four as three and one, and none writes nothing.
    std::size_t j = 0;
    for (; j + 3 <= count; j += 3) dot_columns_sse_body<3>(a_re, a_im, b_re + j, b_im + j, n, to + j);
    if (count - j == 2) dot_columns_sse_body<2>(a_re, a_im, b_re + j, b_im + j, n, to + j);
    if (count - j == 1) to[j] = dot_sse(a_re, a_im, b_re[j], b_im[j], n);
}

// dot_columns with dot_sse's products.
void dot_columns_sse(const double* q_re, const double* q_im, double* const* x_re, double* const* x_im,
                     std::size_t count, double* dots, std::size_t n) noexcept {
    dot_columns_sse_from(q_re, q_im, x_re, x_im, count, dots, n);
}

// gram_upper with dot_sse's entries, three columns of the table at a time:
// their operands stay in the first-level cache while every row up to them
// passes (the whole set of columns does not fit there). Each row meets the
// tile over the elements where it and one of the tile's columns may both be
// non-zero (their bands start on multiples of 4, dot_sse's step, so each
// product keeps its accumulator).
void gram_upper_sse(const double* const* x_re, const double* const* x_im, const ColumnBand* bands, std::size_t count,
                    std::size_t first, double* out, std::size_t out_stride, std::size_t n) noexcept {
    // Skipping leading zeros in steps of four leaves each remaining element in the accumulator it
    // would have had in the whole column; any other start would shift elements between
    // accumulators and alter the rounding.
    static_assert(k_band_alignment % 4 == 0);
    constexpr std::size_t tile = 3;
    // Columns before first are not written, though they still serve as rows for the later ones.
    // With first = 2 and count = 7 the tiles are columns 2 to 4 and 5 to 6.
    for (std::size_t j0 = first; j0 < count; j0 += tile) {
        const std::size_t end = std::min(j0 + tile, count);
        ColumnBand columns{0, n};
        if (bands != nullptr) {
            // Starts as an inverted range so that the first band sets both ends. The result spans
            // the tile's bands, including any gap between them.
            columns = {n, 0};
            for (std::size_t j = j0; j < end; ++j) {
                columns.first = std::min(columns.first, bands[j].first);
                columns.end = std::max(columns.end, bands[j].end);
            }
        }
        for (std::size_t i = 0; i < end; ++i) {
            // Keeps to the upper triangle. For the tile of columns 3 to 5, rows 0 to 3 fill all
            // three entries, row 4 fills columns 4 and 5, and row 5 only its diagonal.
            const std::size_t j = std::max(i, j0);
            const std::size_t lo = bands == nullptr ? 0 : std::max(bands[i].first, columns.first);
            const std::size_t hi = bands == nullptr ? n : std::min(bands[i].end, columns.end);
            // Without overlap the product is exactly zero, but it must still be written, as out
            // may hold old values. Leaving here also keeps the unsigned hi - lo below from
            // wrapping.
            if (hi <= lo) {
                std::fill(out + i * out_stride + j, out + i * out_stride + end, 0.0);
                continue;
            }
            const double* b_re[tile];
            const double* b_im[tile];
            for (std::size_t c = j; c < end; ++c) {
                b_re[c - j] = x_re[c] + lo;
                b_im[c - j] = x_im[c] + lo;
            }
            dot_columns_sse_from(x_re[i] + lo, x_im[i] + lo, b_re, b_im, end - j, out + i * out_stride + j, hi - lo);
        }
    }
}

// Subtracts coefficient * q from x in place and returns the updated x's product with next, in a
// single pass over x. It sums in two accumulators where dot_sse uses four, so the last bits can
// differ from a separate dot_sse call on the updated column.
double subtract_and_dot_sse(double* x_re, double* x_im, const double* q_re, const double* q_im, double coefficient,
                            const double* next_re, const double* next_im, std::size_t n) noexcept {
    const __m128d c = _mm_set1_pd(coefficient);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d xr = _mm_sub_pd(_mm_loadu_pd(x_re + i), _mm_mul_pd(c, _mm_loadu_pd(q_re + i)));
        const __m128d xi = _mm_sub_pd(_mm_loadu_pd(x_im + i), _mm_mul_pd(c, _mm_loadu_pd(q_im + i)));
        _mm_storeu_pd(x_re + i, xr);
        _mm_storeu_pd(x_im + i, xi);
        s0 = _mm_add_pd(s0, _mm_mul_pd(xr, _mm_loadu_pd(next_re + i)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(xi, _mm_loadu_pd(next_im + i)));
    }
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, _mm_add_pd(s0, s1));
    double sum = lanes[0] + lanes[1];
    // Handles the last element when n is odd; x is stored first because the sum needs its new
    // value.
    for (; i < n; ++i) {
        x_re[i] = x_re[i] - coefficient * q_re[i];
        x_im[i] = x_im[i] - coefficient * q_im[i];
        sum += x_re[i] * next_re[i] + x_im[i] * next_im[i];
    }
    return sum;
}

// rho must not be zero, as it is not checked here. The product is taken after the whole column has
// been scaled, so it belongs to the divided x.
double divide_and_dot_sse(double* x_re, double* x_im, double rho, const double* r_re, const double* r_im,
                          std::size_t n) noexcept {
    divide_body(x_re, x_im, rho, n);
    return dot_sse(x_re, x_im, r_re, r_im, n);
}

// The entries are matched to FitKernels' fields by position, so a field added or moved there must
// be added or moved here too. Being constexpr, the table is ready before g_choice is initialised
// from it.
constexpr FitKernels k_baseline{
    "sse2",
    false,
    dot_sse,
    subtract_and_dot_sse,
    divide_and_dot_sse,
    squared_norms_each<dot_sse>,
    dot_columns_sse,
    subtract_and_dot_columns_each<subtract_and_dot_sse>,
    component_columns,
    sweep_columns_each<dot_columns_sse, subtract_and_dot_columns_each<subtract_and_dot_sse>>,
    gram_upper_sse,
    update_row_plain,
    subtract_columns_plain,
    component_amplitude_columns,
    component_frequency_column,
    component_model};

// Decided once when the library is loaded, so no call on the audio thread
// ever initialises anything.
const platform::KernelChoice<FitKernels> g_choice =
    platform::choose_kernels(k_baseline, avx2::fit_kernels, avx512::fit_kernels);

}  // namespace

// Reads g_choice, so it must not be called from another unit's static initialiser, which could run
// before the choice is made.
std::span<const FitKernels> available_fit_kernels() noexcept { return g_choice.available(); }

const FitKernels& best_fit_kernels() noexcept { return g_choice.best(); }

}  // namespace experimental_live::components

// The vector versions of the fit kernels, written once over the vector traits
// V (platform/simd/) and compiled once per instruction set by
// quorl_simd_sources, which includes this file after the set's traits header
// in a translation unit built with that set's flags. Everything lives in the
// set's namespace (experimental_live::components::avx2, ...) and, below the
// entry point fit_kernels(), in an anonymous namespace, so no instance is
// shared across flags.
//
// Every inner product keeps four accumulators of D = V::k_doubles lanes
// (real and imaginary parts of the first and second D elements of each 2 D),
// adds them as (s0 + s1) + (s2 + s3), sums the lanes in the order V::sum
// states and adds the leftover elements one at a time with fused
// multiply-adds. The multi-column forms keep these accumulators and this order
// for every column, so they give what the single-column forms give, bit for
// bit; how many columns share a pass only follows the number of registers.

#ifndef QUORL_SIMD_NAMESPACE
#error "compiled per instruction set through quorl_simd_sources"
#endif

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "pitch/live_stream/components/fit_kernel_loops.hpp"
#include "pitch/live_stream/components/fit_kernels.hpp"

namespace experimental_live::components::QUORL_SIMD_NAMESPACE {
namespace {

using V = platform::simd::QUORL_SIMD_NAMESPACE::Vector;
using Doubles = V::Doubles;
constexpr std::size_t D = V::k_doubles;

// Columns one pass keeps accumulators for: four accumulators per column and
// room left for the loaded operands.
constexpr std::size_t k_columns_per_pass = V::k_registers / 8;
static_assert(k_columns_per_pass >= 1 && k_columns_per_pass <= k_max_block_columns);

#define QUORL_INLINE [[gnu::always_inline]] inline

template <std::size_t C>
using Columns = std::integral_constant<std::size_t, C>;

// Calls pass(Columns<C>{}, first) for consecutive groups of columns from
// first on, each of at most k_columns_per_pass, covering 0 .. count-1.
template <typename Pass>
QUORL_INLINE void in_column_groups(std::size_t count, Pass&& pass) noexcept {
    std::size_t first = 0;
    for (; first + k_columns_per_pass <= count; first += k_columns_per_pass) pass(Columns<k_columns_per_pass>{}, first);
    switch (count - first) {
        case 3:
            if constexpr (k_columns_per_pass > 3) pass(Columns<3>{}, first);
            break;
        case 2:
            if constexpr (k_columns_per_pass > 2) pass(Columns<2>{}, first);
            break;
        case 1:
            if constexpr (k_columns_per_pass > 1) pass(Columns<1>{}, first);
            break;
        default: break;
    }
}

// The accumulators of one column added up, then the leftover elements.
QUORL_INLINE double accumulated(Doubles s0, Doubles s1, Doubles s2, Doubles s3) noexcept {
    return V::sum(V::add(V::add(s0, s1), V::add(s2, s3)));
}

// dot(q, x_j) for C columns, q loaded once for all.
template <std::size_t C>
QUORL_INLINE void dot_columns_body(const double* q_re, const double* q_im, const double* const* x_re,
                                   const double* const* x_im, double* dots, std::size_t n) noexcept {
    Doubles s0[C], s1[C], s2[C], s3[C];
    for (std::size_t j = 0; j < C; ++j) s0[j] = s1[j] = s2[j] = s3[j] = V::zero();
    std::size_t i = 0;
    for (; i + 2 * D <= n; i += 2 * D) {
        const Doubles qr0 = V::load(q_re + i), qi0 = V::load(q_im + i);
        const Doubles qr1 = V::load(q_re + i + D), qi1 = V::load(q_im + i + D);
        for (std::size_t j = 0; j < C; ++j) {
            s0[j] = V::fmadd(qr0, V::load(x_re[j] + i), s0[j]);
            s1[j] = V::fmadd(qi0, V::load(x_im[j] + i), s1[j]);
            s2[j] = V::fmadd(qr1, V::load(x_re[j] + i + D), s2[j]);
            s3[j] = V::fmadd(qi1, V::load(x_im[j] + i + D), s3[j]);
        }
    }
    for (; i + D <= n; i += D) {
        const Doubles qr = V::load(q_re + i), qi = V::load(q_im + i);
        for (std::size_t j = 0; j < C; ++j) {
            s0[j] = V::fmadd(qr, V::load(x_re[j] + i), s0[j]);
            s1[j] = V::fmadd(qi, V::load(x_im[j] + i), s1[j]);
        }
    }
    for (std::size_t j = 0; j < C; ++j) {
        double sum = accumulated(s0[j], s1[j], s2[j], s3[j]);
        for (std::size_t t = i; t < n; ++t) sum = std::fma(q_im[t], x_im[j][t], std::fma(q_re[t], x_re[j][t], sum));
        dots[j] = sum;
    }
}

double dot(const double* a_re, const double* a_im, const double* b_re, const double* b_im, std::size_t n) noexcept {
    double out;
    dot_columns_body<1>(a_re, a_im, &b_re, &b_im, &out, n);
    return out;
}

void dot_columns(const double* q_re, const double* q_im, double* const* x_re, double* const* x_im, std::size_t count,
                 double* dots, std::size_t n) noexcept {
    in_column_groups(count, [&](auto columns, std::size_t first) {
        dot_columns_body<decltype(columns)::value>(q_re, q_im, x_re + first, x_im + first, dots + first, n);
    });
}

// dot(x_j, x_j) for C columns side by side.
template <std::size_t C>
QUORL_INLINE void squared_norms_body(const double* const* x_re, const double* const* x_im, double* norms,
                                     std::size_t n) noexcept {
    Doubles s0[C], s1[C], s2[C], s3[C];
    for (std::size_t j = 0; j < C; ++j) s0[j] = s1[j] = s2[j] = s3[j] = V::zero();
    std::size_t i = 0;
    for (; i + 2 * D <= n; i += 2 * D) {
        for (std::size_t j = 0; j < C; ++j) {
            const Doubles r0 = V::load(x_re[j] + i), i0 = V::load(x_im[j] + i);
            const Doubles r1 = V::load(x_re[j] + i + D), i1 = V::load(x_im[j] + i + D);
            s0[j] = V::fmadd(r0, r0, s0[j]);
            s1[j] = V::fmadd(i0, i0, s1[j]);
            s2[j] = V::fmadd(r1, r1, s2[j]);
            s3[j] = V::fmadd(i1, i1, s3[j]);
        }
    }
    for (; i + D <= n; i += D) {
        for (std::size_t j = 0; j < C; ++j) {
            const Doubles r0 = V::load(x_re[j] + i), i0 = V::load(x_im[j] + i);
            s0[j] = V::fmadd(r0, r0, s0[j]);
            s1[j] = V::fmadd(i0, i0, s1[j]);
        }
    }
    for (std::size_t j = 0; j < C; ++j) {
        double sum = accumulated(s0[j], s1[j], s2[j], s3[j]);
        for (std::size_t t = i; t < n; ++t)
            sum = std::fma(x_im[j][t], x_im[j][t], std::fma(x_re[j][t], x_re[j][t], sum));
        norms[j] = sum;
    }
}

void squared_norms(const double* const* x_re, const double* const* x_im, std::size_t count, double* norms,
                   std::size_t n) noexcept {
    in_column_groups(count, [&](auto columns, std::size_t first) {
        squared_norms_body<decltype(columns)::value>(x_re + first, x_im + first, norms + first, n);
    });
}

double subtract_and_dot(double* x_re, double* x_im, const double* q_re, const double* q_im, double coefficient,
                        const double* next_re, const double* next_im, std::size_t n) noexcept {
    const Doubles c = V::broadcast(coefficient);
    Doubles s0 = V::zero(), s1 = V::zero(), s2 = V::zero(), s3 = V::zero();
    std::size_t i = 0;
    // `next` may be x itself: it is read after x is stored.
    for (; i + 2 * D <= n; i += 2 * D) {
        const Doubles xr0 = V::fnmadd(c, V::load(q_re + i), V::load(x_re + i));
        const Doubles xi0 = V::fnmadd(c, V::load(q_im + i), V::load(x_im + i));
        const Doubles xr1 = V::fnmadd(c, V::load(q_re + i + D), V::load(x_re + i + D));
        const Doubles xi1 = V::fnmadd(c, V::load(q_im + i + D), V::load(x_im + i + D));
        V::store(x_re + i, xr0);
        V::store(x_im + i, xi0);
        V::store(x_re + i + D, xr1);
        V::store(x_im + i + D, xi1);
        s0 = V::fmadd(xr0, V::load(next_re + i), s0);
        s1 = V::fmadd(xi0, V::load(next_im + i), s1);
        s2 = V::fmadd(xr1, V::load(next_re + i + D), s2);
        s3 = V::fmadd(xi1, V::load(next_im + i + D), s3);
    }
    for (; i + D <= n; i += D) {
        const Doubles xr = V::fnmadd(c, V::load(q_re + i), V::load(x_re + i));
        const Doubles xi = V::fnmadd(c, V::load(q_im + i), V::load(x_im + i));
        V::store(x_re + i, xr);
        V::store(x_im + i, xi);
        s0 = V::fmadd(xr, V::load(next_re + i), s0);
        s1 = V::fmadd(xi, V::load(next_im + i), s1);
    }
    double sum = accumulated(s0, s1, s2, s3);
    for (; i < n; ++i) {
        x_re[i] = std::fma(-coefficient, q_re[i], x_re[i]);
        x_im[i] = std::fma(-coefficient, q_im[i], x_im[i]);
        sum = std::fma(x_im[i], next_im[i], std::fma(x_re[i], next_re[i], sum));
    }
    return sum;
}

// subtract_and_dot for C columns, q and next loaded once for all. Each
// column's pointers, coefficient and four accumulators are named variables
// rather than arrays: with arrays the compiler spilled accumulators and
// reloaded pointers inside the loop, which cost a quarter of the time.
#define QUORL_UPDATE_COLUMN(J, OFFSET, SA, SB)                              \
    if constexpr (C > J) {                                                  \
        const Doubles a = V::fnmadd(c##J, qr, V::load(xr##J + i + OFFSET)); \
        const Doubles b = V::fnmadd(c##J, qi, V::load(xi##J + i + OFFSET)); \
        V::store(xr##J + i + OFFSET, a);                                    \
        V::store(xi##J + i + OFFSET, b);                                    \
        SA##J = V::fmadd(a, nr, SA##J);                                     \
        SB##J = V::fmadd(b, ni, SB##J);                                     \
    }
// The D elements from i + OFFSET on of every column, into the accumulators SA
// (real parts) and SB (imaginary parts).
#define QUORL_UPDATE_COLUMNS(OFFSET, SA, SB)                                                  \
    {                                                                                         \
        const Doubles qr = V::load(q_re + i + OFFSET), qi = V::load(q_im + i + OFFSET);       \
        const Doubles nr = V::load(next_re + i + OFFSET), ni = V::load(next_im + i + OFFSET); \
        QUORL_UPDATE_COLUMN(0, OFFSET, SA, SB)                                                \
        QUORL_UPDATE_COLUMN(1, OFFSET, SA, SB)                                                \
        QUORL_UPDATE_COLUMN(2, OFFSET, SA, SB)                                                \
        QUORL_UPDATE_COLUMN(3, OFFSET, SA, SB)                                                \
    }

template <std::size_t C>
QUORL_INLINE void subtract_and_dot_columns_body(double* const* x_re, double* const* x_im, const double* q_re,
                                                const double* q_im, const double* coefficients, const double* next_re,
                                                const double* next_im, double* dots, std::size_t n) noexcept {
    static_assert(C >= 1 && C <= 4);
    double* const xr0 = x_re[0];
    double* const xi0 = x_im[0];
    double* const xr1 = C > 1 ? x_re[1] : nullptr;
    double* const xi1 = C > 1 ? x_im[1] : nullptr;
    double* const xr2 = C > 2 ? x_re[2] : nullptr;
    double* const xi2 = C > 2 ? x_im[2] : nullptr;
    double* const xr3 = C > 3 ? x_re[3] : nullptr;
    double* const xi3 = C > 3 ? x_im[3] : nullptr;
    const Doubles c0 = V::broadcast(coefficients[0]);
    const Doubles c1 = V::broadcast(C > 1 ? coefficients[1] : 0.0);
    const Doubles c2 = V::broadcast(C > 2 ? coefficients[2] : 0.0);
    const Doubles c3 = V::broadcast(C > 3 ? coefficients[3] : 0.0);
    // s: real parts of the first D of each 2 D, t: imaginary parts of the
    // first D, u and v: the same for the second D.
    Doubles s0 = V::zero(), s1 = s0, s2 = s0, s3 = s0, t0 = s0, t1 = s0, t2 = s0, t3 = s0;
    Doubles u0 = s0, u1 = s0, u2 = s0, u3 = s0, v0 = s0, v1 = s0, v2 = s0, v3 = s0;
    std::size_t i = 0;
    for (; i + 2 * D <= n; i += 2 * D) {
        QUORL_UPDATE_COLUMNS(0, s, t)
        QUORL_UPDATE_COLUMNS(D, u, v)
    }
    for (; i + D <= n; i += D) QUORL_UPDATE_COLUMNS(0, s, t)
    const double sums[4] = {accumulated(s0, t0, u0, v0), C > 1 ? accumulated(s1, t1, u1, v1) : 0.0,
                            C > 2 ? accumulated(s2, t2, u2, v2) : 0.0, C > 3 ? accumulated(s3, t3, u3, v3) : 0.0};
    for (std::size_t j = 0; j < C; ++j) {
        double sum = sums[j];
        double* const xr = x_re[j];
        double* const xi = x_im[j];
        for (std::size_t t = i; t < n; ++t) {
            xr[t] = std::fma(-coefficients[j], q_re[t], xr[t]);
            xi[t] = std::fma(-coefficients[j], q_im[t], xi[t]);
            sum = std::fma(xi[t], next_im[t], std::fma(xr[t], next_re[t], sum));
        }
        dots[j] = sum;
    }
}
#undef QUORL_UPDATE_COLUMNS
#undef QUORL_UPDATE_COLUMN

void subtract_and_dot_columns(double* const* x_re, double* const* x_im, std::size_t count, const double* q_re,
                              const double* q_im, const double* coefficients, const double* next_re,
                              const double* next_im, double* dots, std::size_t n) noexcept {
    in_column_groups(count, [&](auto columns, std::size_t first) {
        subtract_and_dot_columns_body<decltype(columns)::value>(
            x_re + first, x_im + first, q_re, q_im, coefficients + first, next_re, next_im, dots + first, n);
    });
}

// The whole sweep of C columns from the same column steps as dot_columns and
// subtract_and_dot_columns (so bit for bit what they give), without a call
// per source. The columns are independent of each other, so a sweep of
// several groups one after the other gives what one sweep of all gives.
template <std::size_t C>
QUORL_INLINE void sweep_columns_body(double* const* x_re, double* const* x_im, const double* const* q_re,
                                     const double* const* q_im, std::size_t sources, double* coefficients,
                                     double* pending, std::size_t n) noexcept {
    dot_columns_body<C>(q_re[0], q_im[0], x_re, x_im, pending, n);
    for (std::size_t t = 0; t + 1 < sources; ++t) {
        double* recorded = coefficients + t * k_max_block_columns;
        for (std::size_t j = 0; j < C; ++j) recorded[j] = pending[j];
        subtract_and_dot_columns_body<C>(x_re, x_im, q_re[t], q_im[t], recorded, q_re[t + 1], q_im[t + 1], pending, n);
    }
}

void sweep_columns(double* const* x_re, double* const* x_im, std::size_t count, const double* const* q_re,
                   const double* const* q_im, std::size_t sources, double* coefficients, double* pending,
                   std::size_t n) noexcept {
    in_column_groups(count, [&](auto columns, std::size_t first) {
        sweep_columns_body<decltype(columns)::value>(x_re + first, x_im + first, q_re, q_im, sources,
                                                     coefficients + first, pending + first, n);
    });
}

// The Gram table in tiles of R rows by C columns of the table, each pair's
// real and imaginary products summed into one accumulator: R C accumulators
// and R row operands stay in registers while each column operand is loaded
// once per tile. A tile at the right edge takes its missing columns from the
// last column and stores only what exists. With 16 registers the tile is
// 3 by 3: nine accumulators, six row operands and one column operand fill
// them, and nine independent chains of multiply-adds keep both units busy
// (2 by 4 left them waiting on each accumulator's two dependent
// multiply-adds per step, at about two thirds of the speed).
constexpr std::size_t k_gram_columns = V::k_registers >= 32 ? 4 : 3;
constexpr std::size_t k_gram_rows = V::k_registers >= 32 ? 4 : 3;

// With Upper (a tile on the diagonal, R = C) only the entries r <= c are
// formed; each entry's operations are the same whatever the tile's shape.
template <std::size_t R, std::size_t C, bool Upper = false>
QUORL_INLINE void gram_tile(const double* const* row_re, const double* const* row_im, const double* const* col_re,
                            const double* const* col_im, double (&dots)[R][C], std::size_t n) noexcept {
    static_assert(!Upper || R == C);
    auto formed = [](std::size_t r, std::size_t c) { return !Upper || r <= c; };
    Doubles s[R][C];
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t c = 0; c < C; ++c) s[r][c] = V::zero();
    std::size_t i = 0;
    for (; i + D <= n; i += D) {
        Doubles ar[R], ai[R];
        for (std::size_t r = 0; r < R; ++r) {
            ar[r] = V::load(row_re[r] + i);
            ai[r] = V::load(row_im[r] + i);
        }
        for (std::size_t c = 0; c < C; ++c) {
            const Doubles br = V::load(col_re[c] + i);
            for (std::size_t r = 0; r < R; ++r)
                if (formed(r, c)) s[r][c] = V::fmadd(ar[r], br, s[r][c]);
            const Doubles bi = V::load(col_im[c] + i);
            for (std::size_t r = 0; r < R; ++r)
                if (formed(r, c)) s[r][c] = V::fmadd(ai[r], bi, s[r][c]);
        }
    }
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t c = 0; c < C; ++c) {
            if (!formed(r, c)) continue;
            double sum = V::sum(s[r][c]);
            for (std::size_t t = i; t < n; ++t)
                sum = std::fma(row_im[r][t], col_im[c][t], std::fma(row_re[r][t], col_re[c][t], sum));
            dots[r][c] = sum;
        }
    }
}

// The elements where the tile's rows and columns (H of the list's columns
// from i0 on and C from j0 on, the last one standing in for those past the
// end) may both be non-zero: the union of the rows' bands met with the union
// of the columns'. Every element outside it has a zero in each product of
// the tile, and it starts on a multiple of D, so every product inside keeps
// its lane. Empty (first == end) when the unions do not meet.
template <std::size_t H, std::size_t C>
QUORL_INLINE ColumnBand tile_band(const ColumnBand* bands, std::size_t count, std::size_t i0, std::size_t j0,
                                  std::size_t n) noexcept {
    static_assert(k_band_alignment % D == 0);
    if (bands == nullptr) return {0, n};
    std::size_t row_first = n, row_end = 0, column_first = n, column_end = 0;
    for (std::size_t r = 0; r < H; ++r) {
        const ColumnBand& band = bands[std::min(i0 + r, count - 1)];
        row_first = std::min(row_first, band.first);
        row_end = std::max(row_end, band.end);
    }
    for (std::size_t c = 0; c < C; ++c) {
        const ColumnBand& band = bands[std::min(j0 + c, count - 1)];
        column_first = std::min(column_first, band.first);
        column_end = std::max(column_end, band.end);
    }
    const std::size_t first = std::max(row_first, column_first), end = std::min(row_end, column_end);
    return end > first ? ColumnBand{first, end} : ColumnBand{0, 0};
}

// Where the band starting at `first` begins in the N columns from k0 on
// (the last column standing in for those past count).
template <std::size_t N>
QUORL_INLINE void band_starts(const double* const* x_re, const double* const* x_im, std::size_t count, std::size_t k0,
                              std::size_t first, const double* (&re)[N], const double* (&im)[N]) noexcept {
    for (std::size_t m = 0; m < N; ++m) {
        const std::size_t k = std::min(k0 + m, count - 1);
        re[m] = x_re[k] + first;
        im[m] = x_im[k] + first;
    }
}

// The rows i0 .. i0 + H - 1 (H <= R) of the table against one tile of
// columns starting at j0, stored where i <= j < count; with Upper the rows
// are the columns' own (i0 = j0). The tile is formed over its band only.
template <std::size_t H, std::size_t C, bool Upper = false>
QUORL_INLINE void gram_rows(const double* const* x_re, const double* const* x_im, const ColumnBand* bands,
                            std::size_t count, std::size_t i0, std::size_t j0, double* out, std::size_t out_stride,
                            std::size_t n) noexcept {
    const ColumnBand band = tile_band<H, C>(bands, count, i0, j0, n);
    const double* row_re[H];
    const double* row_im[H];
    band_starts<H>(x_re, x_im, count, i0, band.first, row_re, row_im);
    const double* col_re[C];
    const double* col_im[C];
    band_starts<C>(x_re, x_im, count, j0, band.first, col_re, col_im);
    double dots[H][C] = {};
    if (band.end > band.first) gram_tile<H, C, Upper>(row_re, row_im, col_re, col_im, dots, band.end - band.first);
    for (std::size_t r = 0; r < H; ++r) {
        for (std::size_t c = 0; c < C; ++c) {
            const std::size_t i = i0 + r, j = j0 + c;
            if (j < count && i <= j && (!Upper || r <= c)) out[i * out_stride + j] = dots[r][c];
        }
    }
}

// The first h < R rows, in a tile of that height.
template <std::size_t C, std::size_t H = 1>
QUORL_INLINE void gram_head_rows(std::size_t h, const double* const* x_re, const double* const* x_im,
                                 const ColumnBand* bands, std::size_t count, std::size_t j0, double* out,
                                 std::size_t out_stride, std::size_t n) noexcept {
    if constexpr (H < k_gram_rows) {
        if (h == H) return gram_rows<H, C>(x_re, x_im, bands, count, 0, j0, out, out_stride, n);
        gram_head_rows<C, H + 1>(h, x_re, x_im, bands, count, j0, out, out_stride, n);
    }
}

// Each tile of columns: the tile on the diagonal (its upper triangle), the
// whole tiles of rows above it, then the few rows left at the top. Columns
// missing from the last tile are taken from the last column and not stored.
void gram_upper(const double* const* x_re, const double* const* x_im, const ColumnBand* bands, std::size_t count,
                std::size_t first, double* out, std::size_t out_stride, std::size_t n) noexcept {
    constexpr std::size_t R = k_gram_rows, C = k_gram_columns;
    static_assert(R == C);
    for (std::size_t j0 = first; j0 < count; j0 += C) {
        gram_rows<R, C, true>(x_re, x_im, bands, count, j0, j0, out, out_stride, n);
        std::size_t i0 = j0;
        for (; i0 >= R; i0 -= R) gram_rows<R, C>(x_re, x_im, bands, count, i0 - R, j0, out, out_stride, n);
        if (i0 > 0) gram_head_rows<C>(i0, x_re, x_im, bands, count, j0, out, out_stride, n);
    }
}

// Four vectors of the row stay in registers while every earlier row's
// update is applied to them.
void update_row(double* factor, std::size_t columns, std::size_t k, const std::uint8_t* held) noexcept {
    double* const target = factor + k * columns;
    std::size_t l = k;
    for (; l + 4 * D <= columns; l += 4 * D) {
        Doubles x0 = V::load(target + l), x1 = V::load(target + l + D);
        Doubles x2 = V::load(target + l + 2 * D), x3 = V::load(target + l + 3 * D);
        for (std::size_t s = 0; s < k; ++s) {
            if (held[s] != 0) continue;
            const double* const row = factor + s * columns;
            const Doubles c = V::broadcast(row[k]);
            x0 = V::fnmadd(c, V::load(row + l), x0);
            x1 = V::fnmadd(c, V::load(row + l + D), x1);
            x2 = V::fnmadd(c, V::load(row + l + 2 * D), x2);
            x3 = V::fnmadd(c, V::load(row + l + 3 * D), x3);
        }
        V::store(target + l, x0);
        V::store(target + l + D, x1);
        V::store(target + l + 2 * D, x2);
        V::store(target + l + 3 * D, x3);
    }
    for (; l + D <= columns; l += D) {
        Doubles x = V::load(target + l);
        for (std::size_t s = 0; s < k; ++s) {
            if (held[s] != 0) continue;
            const double* const row = factor + s * columns;
            x = V::fnmadd(V::broadcast(row[k]), V::load(row + l), x);
        }
        V::store(target + l, x);
    }
    for (; l < columns; ++l) {
        double x = target[l];
        for (std::size_t s = 0; s < k; ++s) {
            if (held[s] != 0) continue;
            const double* const row = factor + s * columns;
            x = std::fma(-row[k], row[l], x);
        }
        target[l] = x;
    }
}

// Each vector of the result stays in a register while every column is taken
// out of it.
void subtract_columns(const double* r_re, const double* r_im, const double* const* x_re, const double* const* x_im,
                      const double* coefficients, std::size_t count, double* out_re, double* out_im,
                      std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + D <= n; i += D) {
        Doubles re = V::load(r_re + i), im = V::load(r_im + i);
        for (std::size_t j = 0; j < count; ++j) {
            const Doubles c = V::broadcast(coefficients[j]);
            re = V::fnmadd(c, V::load(x_re[j] + i), re);
            im = V::fnmadd(c, V::load(x_im[j] + i), im);
        }
        V::store(out_re + i, re);
        V::store(out_im + i, im);
    }
    for (; i < n; ++i) {
        double re = r_re[i], im = r_im[i];
        for (std::size_t j = 0; j < count; ++j) {
            re = std::fma(-coefficients[j], x_re[j][i], re);
            im = std::fma(-coefficients[j], x_im[j][i], im);
        }
        out_re[i] = re;
        out_im[i] = im;
    }
}

// Division by the norm without the divider: with y = 1/rho correctly rounded
// and q0 = x*y within an ulp of x/rho, the remainder x - q0*rho is exact in a
// fused multiply-add and q0 + remainder*y rounds to exactly x/rho (Markstein's
// correction), provided nothing in it underflows or overflows. So every x
// whose quotient could leave that safe range (zero, tiny, huge, not finite)
// and every rho outside it takes the real division; the rest get the same
// bits at a fraction of the cost.
constexpr double k_quotient_floor = 0x1p-900;
constexpr double k_quotient_ceiling = 0x1p900;

bool reciprocal_division_safe(double rho) noexcept { return rho >= 0x1p-60 && rho <= 0x1p60; }

struct Divisor {
    Doubles reciprocal, rho, floor, ceiling;
};

// Divides D elements at p in place and returns the quotients.
QUORL_INLINE Doubles divide_vector(double* p, const Divisor& d) noexcept {
    const Doubles x = V::load(p);
    const Doubles q0 = V::mul(x, d.reciprocal);
    const Doubles r = V::fnmadd(q0, d.rho, x);
    Doubles q = V::fmadd(r, d.reciprocal, q0);
    const auto in_range = V::within(V::abs(x), d.floor, d.ceiling);
    if (!V::all(in_range)) q = V::select(in_range, q, V::div(x, d.rho));
    V::store(p, q);
    return q;
}

double divide_and_dot(double* x_re, double* x_im, double rho, const double* r_re, const double* r_im,
                      std::size_t n) noexcept {
    if (!reciprocal_division_safe(rho)) {
        divide_body(x_re, x_im, rho, n);
        return dot(x_re, x_im, r_re, r_im, n);
    }
    const Divisor d{V::broadcast(1.0 / rho), V::broadcast(rho), V::broadcast(k_quotient_floor),
                    V::broadcast(k_quotient_ceiling)};
    // The division and dot's accumulation in one pass: the same accumulators,
    // the same order.
    Doubles s0 = V::zero(), s1 = V::zero(), s2 = V::zero(), s3 = V::zero();
    std::size_t i = 0;
    for (; i + 2 * D <= n; i += 2 * D) {
        s0 = V::fmadd(divide_vector(x_re + i, d), V::load(r_re + i), s0);
        s1 = V::fmadd(divide_vector(x_im + i, d), V::load(r_im + i), s1);
        s2 = V::fmadd(divide_vector(x_re + i + D, d), V::load(r_re + i + D), s2);
        s3 = V::fmadd(divide_vector(x_im + i + D, d), V::load(r_im + i + D), s3);
    }
    for (; i + D <= n; i += D) {
        s0 = V::fmadd(divide_vector(x_re + i, d), V::load(r_re + i), s0);
        s1 = V::fmadd(divide_vector(x_im + i, d), V::load(r_im + i), s1);
    }
    double sum = accumulated(s0, s1, s2, s3);
    for (; i < n; ++i) {
        x_re[i] = x_re[i] / rho;
        x_im[i] = x_im[i] / rho;
        sum = std::fma(x_im[i], r_im[i], std::fma(x_re[i], r_re[i], sum));
    }
    return sum;
}

}  // namespace

FitKernels fit_kernels() noexcept {
    return {V::k_name,
            true,
            dot,
            subtract_and_dot,
            divide_and_dot,
            squared_norms,
            dot_columns,
            subtract_and_dot_columns,
            component_columns,
            sweep_columns,
            gram_upper,
            update_row,
            subtract_columns,
            component_amplitude_columns,
            component_frequency_column,
            component_model};
}

}  // namespace experimental_live::components::QUORL_SIMD_NAMESPACE

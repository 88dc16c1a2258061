#pragma once

// Double-precision sine, cosine and two-argument arctangent, written once as
// plain branch-free loops and compiled in every translation unit that
// includes this file with that unit's flags: the baseline (batch_math.cpp)
// and each instruction set's version (batch_math_vector.cpp, see
// quorl_simd_sources). Everything is in an anonymous namespace, so no
// instance is shared between units compiled with different flags. Every step
// is one IEEE operation (no fused multiply-add: the project builds with
// -ffp-contract=off), so every version, vectorised or not, and every
// platform gives the same bits: nothing here calls the C runtime's math
// library, whose results differ between glibc and the Windows runtime.
//
// sin and cos: the argument is reduced by the nearest multiple n of pi / 2
// with pi / 2 in three 33-bit parts and their tails (Cody and Waite; every
// product n * part is exact for |n| < 2^20), leaving r + t, |r| <= pi / 4,
// as a head and a tail; then the classic minimax polynomials of degree 13
// (sine) and 14 (cosine) on [-pi / 4, pi / 4] with the tail's first-order
// correction, and the quadrant n mod 4 picks and signs the result. Valid for
// |x| < k_trig_reduction_limit; the callers hand larger and non-finite
// arguments elsewhere. Within about one unit in the last place.
//
// atan2: the quotient of the smaller magnitude by the larger is never formed
// on its own; each of five intervals of |y| / |x| has its own ratio of two
// exact (Sterbenz) or once-rounded linear forms, whose arctangent is an
// odd minimax polynomial of degree 23 on |t| <= 7 / 16 added to the
// interval's anchor atan(c) in two parts; then the quadrant from the signs.
// Zeros, infinities and NaN follow C's atan2 rules without a branch.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::batch_math {
namespace {

// Below this magnitude the reduction's quotient is under 2^20 - 1.
constexpr double k_trig_reduction_limit = 0x1p20;

struct SinCos {
    double s;
    double c;
};

[[gnu::always_inline]] inline SinCos sin_cos_one(double x) noexcept {
    constexpr double k_shifter = 0x1.8p52;
    constexpr double k_inv_pio2 = 6.36619772367581382433e-01;
    constexpr double k_pio2_1 = 1.57079632673412561417e+00;   // first 33 bits of pi / 2
    constexpr double k_pio2_1t = 6.07710050650619224932e-11;  // pi / 2 - k_pio2_1
    constexpr double k_pio2_2 = 6.07710050630396597660e-11;   // next 33 bits
    constexpr double k_pio2_2t = 2.02226624879595063154e-21;  // pi / 2 - k_pio2_1 - k_pio2_2
    constexpr double k_pio2_3 = 2.02226624871116645580e-21;   // next 33 bits
    constexpr double k_pio2_3t = 8.47842766036889956997e-32;  // the rest
    (void)k_pio2_1t;
    const double shifted = x * k_inv_pio2 + k_shifter;
    const double n = shifted - k_shifter;
    const std::uint64_t quadrant = std::bit_cast<std::uint64_t>(shifted) & 3u;
    // Three steps, each subtracting the next part and carrying the
    // rounding error of the subtraction into the tail w.
    double r = x - n * k_pio2_1;
    double w = n * k_pio2_2;
    double t = r;
    r = t - w;
    w = n * k_pio2_2t - ((t - r) - w);
    t = r;
    w = n * k_pio2_3;
    r = t - w;
    w = n * k_pio2_3t - ((t - r) - w);
    const double head = r - w;
    const double tail = (r - head) - w;

    const double z = head * head;
    const double z2 = z * z;
    // sin(head + tail)
    constexpr double s1 = -1.66666666666666324348e-01;
    constexpr double s2 = 8.33333333332248946124e-03;
    constexpr double s3 = -1.98412698298579493134e-04;
    constexpr double s4 = 2.75573137070700676789e-06;
    constexpr double s5 = -2.50507602534068634195e-08;
    constexpr double s6 = 1.58969099521155010221e-10;
    const double sr = s2 + z * (s3 + z * s4) + z * z2 * (s5 + z * s6);
    const double v = z * head;
    const double sine = head - ((z * (0.5 * tail - v * sr) - tail) - v * s1);
    // cos(head + tail)
    constexpr double c1 = 4.16666666666666019037e-02;
    constexpr double c2 = -1.38888888888741095749e-03;
    constexpr double c3 = 2.48015872894767294178e-05;
    constexpr double c4 = -2.75573143513906633035e-07;
    constexpr double c5 = 2.08757232129817482790e-09;
    constexpr double c6 = -1.13596475577881948265e-11;
    const double cr = z * (c1 + z * (c2 + z * c3)) + z2 * z2 * (c4 + z * (c5 + z * c6));
    const double hz = 0.5 * z;
    const double one_minus = 1.0 - hz;
    const double cosine = one_minus + (((1.0 - one_minus) - hz) + (z * cr - head * tail));

    // Quadrant 0: (s, c); 1: (c, -s); 2: (-s, -c); 3: (-c, s).
    const bool odd = (quadrant & 1u) != 0;
    const double s_mag = odd ? cosine : sine;
    const double c_mag = odd ? sine : cosine;
    const std::uint64_t s_flip = (quadrant & 2u) << 62;
    const std::uint64_t c_flip = ((quadrant + 1u) & 2u) << 62;
    return {std::bit_cast<double>(std::bit_cast<std::uint64_t>(s_mag) ^ s_flip),
            std::bit_cast<double>(std::bit_cast<std::uint64_t>(c_mag) ^ c_flip)};
}

[[gnu::always_inline]] inline double atan2_one(double y, double x) noexcept {
    constexpr std::uint64_t k_sign = 0x8000000000000000ull;
    constexpr double k_inf = std::bit_cast<double>(0x7FF0000000000000ull);
    const std::uint64_t y_bits = std::bit_cast<std::uint64_t>(y);
    const std::uint64_t x_bits = std::bit_cast<std::uint64_t>(x);
    double ay = std::bit_cast<double>(y_bits & ~k_sign);
    double ax = std::bit_cast<double>(x_bits & ~k_sign);
    // Two infinities: the angle of the diagonal.
    const bool both_infinite = (ay == k_inf) & (ax == k_inf);
    ay = both_infinite ? 1.0 : ay;
    ax = both_infinite ? 1.0 : ax;
    // A power-of-two scale (exact) keeps the linear forms below from
    // overflowing and out of the subnormal range.
    const double larger = ay > ax ? ay : ax;
    double scale = larger >= 0x1p1000 ? 0x1p-100 : 1.0;
    scale = larger < 0x1p-900 ? 0x1p100 : scale;
    ay = ay * scale;
    ax = ax * scale;

    // Interval of |y| / |x| and its ratio t: atan(|y| / |x|) = anchor + atan(t).
    //   below 7/16:    t = ay / ax,                      anchor 0
    //   below 11/16:   t = (2 ay - ax) / (2 ax + ay),    anchor atan(1/2)
    //   below 19/16:   t = (ay - ax) / (ay + ax),        anchor pi / 4
    //   below 39/16:   t = (ay - 1.5 ax) / (ax + 1.5 ay), anchor atan(3/2)
    //   from there on: t = -ax / ay,                     anchor pi / 2
    const bool below_0 = ay < 0.4375 * ax;
    const bool below_1 = ay < 0.6875 * ax;
    const bool below_2 = ay < 1.1875 * ax;
    const bool below_3 = ay < 2.4375 * ax;
    // Every candidate is formed and the interval's one selected, from the
    // last interval down (selects the compiler turns into blends).
    const double twice_y = 2.0 * ay;
    const double half_again_x = 1.5 * ax;
    const double half_again_y = 1.5 * ay;
    double numerator = -ax;
    double denominator = ay;
    double anchor_hi = 1.57079632679489655800e+00;
    double anchor_lo = 6.12323399573676603587e-17;
    numerator = below_3 ? ay - half_again_x : numerator;
    denominator = below_3 ? ax + half_again_y : denominator;
    anchor_hi = below_3 ? 9.82793723247329054082e-01 : anchor_hi;
    anchor_lo = below_3 ? 1.39033110312309984516e-17 : anchor_lo;
    numerator = below_2 ? ay - ax : numerator;
    denominator = below_2 ? ay + ax : denominator;
    anchor_hi = below_2 ? 7.85398163397448278999e-01 : anchor_hi;
    anchor_lo = below_2 ? 3.06161699786838301793e-17 : anchor_lo;
    numerator = below_1 ? twice_y - ax : numerator;
    denominator = below_1 ? 2.0 * ax + ay : denominator;
    anchor_hi = below_1 ? 4.63647609000806093515e-01 : anchor_hi;
    anchor_lo = below_1 ? 2.26987774529616870924e-17 : anchor_lo;
    numerator = below_0 ? ay : numerator;
    denominator = below_0 ? ax : denominator;
    const double t = numerator / denominator;

    constexpr double a0 = 3.33333333333329318027e-01;
    constexpr double a1 = -1.99999999998764832476e-01;
    constexpr double a2 = 1.42857142725034663711e-01;
    constexpr double a3 = -1.11111104054623557880e-01;
    constexpr double a4 = 9.09088713343650656196e-02;
    constexpr double a5 = -7.69187620504482999495e-02;
    constexpr double a6 = 6.66107313738753120669e-02;
    constexpr double a7 = -5.83357013379057348645e-02;
    constexpr double a8 = 4.97687799461593236017e-02;
    constexpr double a9 = -3.65315727442169155270e-02;
    constexpr double a10 = 1.62858201153657823623e-02;
    const double z = t * t;
    const double w = z * z;
    const double odd_terms = z * (a0 + w * (a2 + w * (a4 + w * (a6 + w * (a8 + w * a10)))));
    const double even_terms = w * (a1 + w * (a3 + w * (a5 + w * (a7 + w * a9))));
    const double series = t * (odd_terms + even_terms);
    const double near = t - series;
    const double anchored = anchor_hi - ((series - anchor_lo) - t);
    // Both zero: the angle is 0 (then pi for a negative x below).
    double angle = below_0 ? near : anchored;
    angle = larger == 0.0 ? 0.0 : angle;

    constexpr double k_pi = 3.1415926535897931160e+00;
    constexpr double k_pi_lo = 1.2246467991473531772e-16;
    const double turned = (x_bits & k_sign) != 0 ? k_pi - (angle - k_pi_lo) : angle;
    const double result = std::bit_cast<double>(std::bit_cast<std::uint64_t>(turned) | (y_bits & k_sign));
    return ((x != x) | (y != y)) ? x + y : result;
}

// The arrays: every element through the branch-free code (vectorised where
// the unit's instruction set allows), then the few arguments beyond the
// reduction's range again through the scalar library.
template <typename Library>
inline void fix_large_arguments(const double* x, std::size_t count, Library library) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const double magnitude = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x[i]) & ~0x8000000000000000ull);
        if (!(magnitude < k_trig_reduction_limit)) [[unlikely]]
            library(i);
    }
}

[[gnu::always_inline]] inline void sin_cos_block(const double* __restrict x, double* __restrict s, double* __restrict c,
                                                 std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const SinCos v = sin_cos_one(x[i]);
        s[i] = v.s;
        c[i] = v.c;
    }
}

[[gnu::always_inline]] inline void sin_block(const double* __restrict x, double* __restrict out,
                                             std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = sin_cos_one(x[i]).s;
}

[[gnu::always_inline]] inline void atan2_block(const double* __restrict y, const double* __restrict x,
                                               double* __restrict out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = atan2_one(y[i], x[i]);
}

}  // namespace
}  // namespace platform::batch_math

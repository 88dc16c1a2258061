#pragma once

// The rack kernels as plain loops, compiled in every translation unit that
// includes this file with that unit's flags: the baseline (rack_kernels.cpp)
// and each instruction set's version (rack_kernels_vector.cpp, see
// quorl_simd_sources). Everything is in an anonymous namespace, so no
// instance is shared between units compiled with different flags.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "effects/suite/lanes.hpp"

namespace orvel_full_effects_suite {
namespace {

void interpolate_run_block(const float* oldest, const float* fraction, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float y2 = oldest[i];
        const float y1 = oldest[i + 1];
        const float y0 = oldest[i + 2];
        const float ym = oldest[i + 3];
        const float f = fraction[i];
        const float c3 = -0.5f * ym + 1.5f * y0 - 1.5f * y1 + 0.5f * y2;
        const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c1 = 0.5f * (y1 - ym);
        out[i] = y0 + f * (c1 + f * (c2 + f * c3));
    }
}

void write_line_clamped_block(const float* injection, const float* feedback, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = 0.21f * injection[i] + feedback[i];
        // std::clamp(v, -6, 6), spelled out so that it vectorises.
        out[i] = v < -6.0f ? -6.0f : (6.0f < v ? 6.0f : v);
    }
}

void write_line_soft_block(const float* injection, const float* feedback, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = 0.21f * injection[i] + feedback[i];
        out[i] = v / (1.0f + 1.1f * std::fabs(v));
    }
}

// The LFO phases of `groups` groups of eight lines from line `first` on,
// frame by frame, the groups side by side so that their recursions overlap;
// each group's eight frames at a time turned into the lines' rows (moves
// only).
template <std::size_t groups>
void lfo_argument_groups(float* phase, const float* step, float* arguments, std::size_t row, std::size_t first,
                         std::size_t frames) noexcept {
    constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;
    std::array<Lanes, groups> p, s;
    for (std::size_t g = 0; g < groups; ++g) {
        p[g] = lanes_at(phase + first + 8 * g);
        s[g] = lanes_at(const_cast<float*>(step + first + 8 * g));
    }
    std::size_t t = 0;
    for (; t + 8 <= frames; t += 8) {
        std::array<std::array<Lanes, 8>, groups> v;
        for (std::size_t i = 0; i < 8; ++i) {
            for (std::size_t g = 0; g < groups; ++g) {
                v[g][i] = k_two_pi * p[g];
                const Lanes next = p[g] + s[g];
                p[g] = next >= 1.0f ? next - 1.0f : next;
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            transpose(v[g]);
            for (std::size_t j = 0; j < 8; ++j) lanes_at(arguments + (first + 8 * g + j) * row + t) = v[g][j];
        }
    }
    for (; t < frames; ++t) {
        for (std::size_t g = 0; g < groups; ++g) {
            for (std::size_t j = 0; j < 8; ++j) arguments[(first + 8 * g + j) * row + t] = k_two_pi * p[g][j];
            const Lanes next = p[g] + s[g];
            p[g] = next >= 1.0f ? next - 1.0f : next;
        }
    }
    for (std::size_t g = 0; g < groups; ++g) lanes_at(phase + first + 8 * g) = p[g];
}

// Four groups of eight lines at a time, then single groups, then the lines
// left over frame by frame.
void lfo_arguments_block(float* phase, const float* step, float* arguments, std::size_t row, std::size_t lines,
                         std::size_t frames) noexcept {
    constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;
    std::size_t l = 0;
    for (; l + 32 <= lines; l += 32) lfo_argument_groups<4>(phase, step, arguments, row, l, frames);
    for (; l + 8 <= lines; l += 8) lfo_argument_groups<1>(phase, step, arguments, row, l, frames);
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t j = l; j < lines; ++j) {
            arguments[j * row + t] = k_two_pi * phase[j];
            const float next = phase[j] + step[j];
            phase[j] = next >= 1.0f ? next - 1.0f : next;
        }
    }
}

// The elementary functions of single floats, each computed in double
// precision from the float argument and rounded once: their error before that
// rounding is below 1e-13 relative, so the result is the correctly rounded
// value but for arguments within about 1e-13 of a halfway case. Written
// without branches, so that loops over them vectorise.

// Adding 1.5 x 2^52 to a double below 2^51 in magnitude rounds it to a whole
// number (ties to even) and leaves that number, as a two's complement
// integer, in the low bits of the sum's representation.
constexpr double k_round_shift = 0x1.8p52;

// pi / 2 in two parts: the first has its low 21 bits clear, so its product
// with any whole number below 2^20 in magnitude is exact.
constexpr double k_half_pi_high = 0x1.921fb544p0;
constexpr double k_half_pi_low = 0x1.0b4611a626331p-34;

struct Quadrant {
    double sine;          // sin r
    double cosine;        // cos r
    std::uint64_t index;  // x = r + index pi / 2 (mod 4 in the low bits)
};

// x = r + k pi / 2 with |r| <= pi / 4 (and a few units in the last place),
// and the Taylor series of sin r (to r^13) and cos r (to r^14): below 3e-14
// off there. Exact reduction for |x| below 1.6e6; NaN for non-finite x.
inline Quadrant reduce_to_quadrant(float x) noexcept {
    const double xd = x;
    const double shifted = xd * (2.0 / std::numbers::pi) + k_round_shift;
    const double k = shifted - k_round_shift;
    const double r = (xd - k * k_half_pi_high) - k * k_half_pi_low;
    const double r2 = r * r;
    // r (1 + r^2 p), which keeps the sign of a zero r.
    const double s =
        r * (1.0 + r2 * (-1.0 / 6.0 +
                         r2 * (1.0 / 120.0 +
                               r2 * (-1.0 / 5040.0 +
                                     r2 * (1.0 / 362880.0 + r2 * (-1.0 / 39916800.0 + r2 * (1.0 / 6227020800.0)))))));
    const double c =
        1.0 +
        r2 * (-0.5 + r2 * (1.0 / 24.0 +
                           r2 * (-1.0 / 720.0 +
                                 r2 * (1.0 / 40320.0 + r2 * (-1.0 / 3628800.0 + r2 * (1.0 / 479001600.0 +
                                                                                      r2 * (-1.0 / 87178291200.0)))))));
    return {s, c, std::bit_cast<std::uint64_t>(shifted)};
}

// pi in two parts, the first with its low 21 bits clear (see k_half_pi_high).
constexpr double k_pi_high = 2.0 * k_half_pi_high;
constexpr double k_pi_low = 2.0 * k_half_pi_low;

// x = r + k pi with |r| <= pi / 2, and k (in the low bits of `turns`). Exact
// for |x| below 3e6; r is NaN for non-finite x. k stays a 64-bit integer,
// like the doubles it comes from: as a bool it would be narrowed lane by lane,
// which keeps the loops over these functions from vectorising.
struct HalfTurns {
    double r;
    std::uint64_t turns;
};

inline HalfTurns reduce_by_pi(float x) noexcept {
    const double xd = x;
    const double shifted = xd * (1.0 / std::numbers::pi) + k_round_shift;
    const double k = shifted - k_round_shift;
    return {(xd - k * k_pi_high) - k * k_pi_low, std::bit_cast<std::uint64_t>(shifted)};
}

// -v for odd k, v for even k.
inline double sign_of_turns(std::uint64_t turns, double v) noexcept { return (turns & 1u) != 0 ? -v : v; }

// sin x = (-1)^k sin r with x = r + k pi, and the Taylor series of sin r to
// r^17 (below 5e-14 off for |r| <= pi / 2). The series in r^2 is summed in
// pairs and powers (Estrin's scheme), which keeps its chain of dependent
// operations short.
inline double sine_in_double(float x) noexcept {
    const auto [r, turns] = reduce_by_pi(x);
    const double z = r * r;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double a0 = 1.0 + z * (-1.0 / 6.0);
    const double a1 = 1.0 / 120.0 + z * (-1.0 / 5040.0);
    const double a2 = 1.0 / 362880.0 + z * (-1.0 / 39916800.0);
    const double a3 = 1.0 / 6227020800.0 + z * (-1.0 / 1307674368000.0);
    const double b0 = a0 + z2 * a1;
    const double b1 = a2 + z2 * a3;
    const double p = b0 + z4 * (b1 + z4 * (1.0 / 355687428096000.0));
    // r p keeps the sign of a zero r (p is near 1).
    const double s = r * p;
    return sign_of_turns(turns, s);
}

inline float sine_of(float x) noexcept { return static_cast<float>(sine_in_double(x)); }

// cos x = (-1)^k cos r with x = r + k pi (reduce_by_pi) and the Taylor
// series of cos r to r^18 (below 4e-15 off for |r| <= pi / 2).
inline double cosine_in_double(float x) noexcept {
    const auto [r, turns] = reduce_by_pi(x);
    const double z = r * r;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double a0 = 1.0 + z * (-1.0 / 2.0);
    const double a1 = 1.0 / 24.0 + z * (-1.0 / 720.0);
    const double a2 = 1.0 / 40320.0 + z * (-1.0 / 3628800.0);
    const double a3 = 1.0 / 479001600.0 + z * (-1.0 / 87178291200.0);
    const double a4 = 1.0 / 20922789888000.0 + z * (-1.0 / 6402373705728000.0);
    const double b0 = a0 + z2 * a1;
    const double b1 = a2 + z2 * a3;
    const double c = b0 + z4 * (b1 + z4 * a4);
    return sign_of_turns(turns, c);
}

// tan x: sin r / cos r in even quadrants, -cos r / sin r in odd ones.
inline float tangent_of(float x) noexcept {
    const Quadrant q = reduce_to_quadrant(x);
    const bool odd = (q.index & 1u) != 0;
    const double numerator = odd ? -q.cosine : q.sine;
    const double denominator = odd ? q.sine : q.cosine;
    return static_cast<float>(numerator / denominator);
}

// 10^y = 2^k 2^f, k whole and |f| <= 1/2, with 2^f = e^(f ln 2) from its
// Taylor series to the 11th power (below 1e-14 off), summed in pairs and
// powers (Estrin's scheme) for a short chain of dependent operations. The
// exponent is held to +-200 first, beyond which the float result is 0 or
// infinite either way; NaN stays NaN.
inline double ten_to_the_in_double(float y) noexcept {
    constexpr double k_log2_of_ten = std::numbers::log2e / std::numbers::log10e;
    double t = static_cast<double>(y) * k_log2_of_ten;
    t = t < -200.0 ? -200.0 : (200.0 < t ? 200.0 : t);
    const double shifted = t + k_round_shift;
    const double k = shifted - k_round_shift;
    const double u = (t - k) * std::numbers::ln2;
    const double u2 = u * u;
    const double u4 = u2 * u2;
    const double a0 = 1.0 + u;
    const double a1 = 1.0 / 2.0 + u * (1.0 / 6.0);
    const double a2 = 1.0 / 24.0 + u * (1.0 / 120.0);
    const double a3 = 1.0 / 720.0 + u * (1.0 / 5040.0);
    const double a4 = 1.0 / 40320.0 + u * (1.0 / 362880.0);
    const double a5 = 1.0 / 3628800.0 + u * (1.0 / 39916800.0);
    const double b0 = a0 + u2 * a1;
    const double b1 = a2 + u2 * a3;
    const double b2 = a4 + u2 * a5;
    const double p = b0 + u4 * (b1 + u4 * b2);
    const std::int64_t whole = std::bit_cast<std::int64_t>(shifted) - std::bit_cast<std::int64_t>(k_round_shift);
    const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(whole + 1023) << 52);
    return p * scale;
}

inline float ten_to_the(float y) noexcept { return static_cast<float>(ten_to_the_in_double(y)); }

void sin_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = sine_of(x[i]);
}

void tan_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = tangent_of(x[i]);
}

void exp10_block(const float* y, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = ten_to_the(y[i]);
}

// Rows of slowly moving arguments (an LFO's, a gain's exponent). Each row's
// first value x0 is taken as above, in double; the others as x0 moved by the
// exact difference d = x - x0, through the addition theorems with short
// series of d: sin(x0 + d) = sin x0 cos d + cos x0 sin d, and 10^(x0 + d) =
// 10^x0 e^(d ln 10). While |d| stays within the rows' bound the series are
// below 1e-17 off, so each value is the one above but for arguments within
// about 1e-13 of a halfway case, where the two may round one unit in the last
// place apart. A row with a larger difference anywhere (a wrapped phase, a
// jump, a non-finite value) is taken again element by element.

constexpr double k_sine_row_bound = 0x1p-8;
// Where sine_in_double and cosine_in_double reduce their arguments exactly.
constexpr double k_sine_row_start = 1e5;
// Where 10^x0 is far from overflow and underflow in double.
constexpr double k_power_row_start = 50.0;
constexpr double k_power_row_bound = 0x1p-12;

// The rows are taken in groups: the group's first values in one vector loop,
// then each row.
constexpr std::size_t k_row_group = 32;

void sin_rows_block(const float* x, float* out, std::size_t row, std::size_t rows, std::size_t frames) noexcept {
    if (frames == 0) return;
    for (std::size_t group = 0; group < rows; group += k_row_group) {
        const std::size_t count = std::min(k_row_group, rows - group);
        float first[k_row_group];
        double s0[k_row_group], c0[k_row_group];
        for (std::size_t r = 0; r < count; ++r) first[r] = x[(group + r) * row];
        for (std::size_t r = 0; r < count; ++r) {
            s0[r] = sine_in_double(first[r]);
            c0[r] = cosine_in_double(first[r]);
        }
        for (std::size_t r = 0; r < count; ++r) {
            const float* in = x + (group + r) * row;
            float* o = out + (group + r) * row;
            const double x0 = first[r];
            // A row from a zero (of either sign) or from afar is taken by sin_block.
            // A 64-bit flag, like the doubles it is set from: the loop keeps it
            // in the vector lanes of d rather than narrowing each comparison.
            std::uint64_t far = x0 != 0.0 && -k_sine_row_start <= x0 && x0 <= k_sine_row_start ? 0u : 1u;
            const double s = s0[r], c = c0[r];
            for (std::size_t t = 0; t < frames; ++t) {
                const double d = static_cast<double>(in[t]) - x0;
                far |= d <= k_sine_row_bound && -k_sine_row_bound <= d ? std::uint64_t{0} : std::uint64_t{1};
                const double d2 = d * d;
                const double cos_d = 1.0 + d2 * (-1.0 / 2.0 + d2 * (1.0 / 24.0));
                const double sin_d = d + d * (d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0)));
                // At d = 0 this is s exactly (s is not zero).
                o[t] = static_cast<float>(s * cos_d + c * sin_d);
            }
            if (far != 0) sin_block(in, o, frames);
        }
    }
}

void exp10_rows_block(const float* x, float* out, std::size_t row, std::size_t rows, std::size_t frames) noexcept {
    constexpr double k_ln10 = std::numbers::ln10;
    if (frames == 0) return;
    for (std::size_t group = 0; group < rows; group += k_row_group) {
        const std::size_t count = std::min(k_row_group, rows - group);
        float first[k_row_group];
        double p0[k_row_group];
        for (std::size_t r = 0; r < count; ++r) first[r] = x[(group + r) * row];
        for (std::size_t r = 0; r < count; ++r) p0[r] = ten_to_the_in_double(first[r]);
        for (std::size_t r = 0; r < count; ++r) {
            const float* in = x + (group + r) * row;
            float* o = out + (group + r) * row;
            const double x0 = first[r];
            std::uint64_t far = -k_power_row_start <= x0 && x0 <= k_power_row_start ? 0u : 1u;
            const double p = p0[r];
            for (std::size_t t = 0; t < frames; ++t) {
                const double d = static_cast<double>(in[t]) - x0;
                far |= d <= k_power_row_bound && -k_power_row_bound <= d ? std::uint64_t{0} : std::uint64_t{1};
                const double u = d * k_ln10;
                const double u2 = u * u;
                const double e = (1.0 + u) + u2 * ((1.0 / 2.0 + u * (1.0 / 6.0)) + u2 * (1.0 / 24.0));
                o[t] = static_cast<float>(p * e);
            }
            if (far != 0) exp10_block(in, o, frames);
        }
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite

#pragma once

// Small numeric helpers the steps of ExperimentalLiveStream share.

#include <cmath>
#include <complex>
#include <numbers>

namespace experimental_live {

using Complex32 = std::complex<float>;
constexpr double k_two_pi = 2.0 * std::numbers::pi;

// Unfused single-precision complex product (re = ac - bd, im = ad + bc).
inline Complex32 multiply(Complex32 x, Complex32 y) noexcept {
    const float a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    return {a * c - b * d, a * d + b * c};
}

inline Complex32 conjugate(Complex32 x) noexcept { return {x.real(), -x.imag()}; }

// Maps a finite x into [-pi, pi); a non-finite x is returned unchanged.
inline double wrap_phase(double x) noexcept {
    if (!std::isfinite(x)) return x;
    double r = std::fmod(x, k_two_pi);
    if (r < 0.0) r += k_two_pi;
    if (r >= std::numbers::pi) r -= k_two_pi;
    return r;
}

// x limited to [lo, hi]; a NaN x stays NaN.
inline double limit(double x, double lo, double hi) noexcept {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

}  // namespace experimental_live

#pragma once

// Scalar elementary functions that give the same bits on every platform.
// The C runtimes' hypot, cabs, sin, cos and exp2 round differently in their
// last bits (glibc's and MinGW-w64's differ), so an output computed through
// them differs between the Linux and the Windows build. These are built only
// from additions, multiplications, divisions, square roots and fused
// multiply-adds, which IEEE 754 defines to the bit, in a fixed order, so
// every platform and every build gives the same results. Each is the
// correctly rounded value except when the exact one lies within about 2^-100
// of a halfway point between two doubles (none is known to).
//
// None of them allocates, locks or throws.

#include <complex>
#include <cstdint>

namespace platform::portable_math {

// sqrt(x^2 + y^2) without undue overflow or underflow; +infinity when either
// is infinite (even if the other is NaN), else NaN when either is NaN.
double hypot(double x, double y) noexcept;

// |z|, as hypot(z.real(), z.imag()).
inline double abs(std::complex<double> z) noexcept { return hypot(z.real(), z.imag()); }

// The cosine and sine of the whole-turn fraction 2 pi k / n, for n >= 1 and
// n <= 2^53 (any k): exact where they are 0, 1/2 or 1 in magnitude, and
// exactly symmetric (the same magnitudes at k, n - k, n / 2 - k, ...).
// The zeros are +0.
struct CosSin {
    double cos;
    double sin;
};
CosSin turn(std::uint64_t k, std::uint64_t n) noexcept;

// exp(-2 pi i k / n), the k-th power of the n-th root of unity a forward
// transform of length n multiplies by.
inline std::complex<double> forward_root(std::uint64_t k, std::uint64_t n) noexcept {
    const CosSin r = turn(k, n);
    return {r.cos, r.sin == 0.0 ? 0.0 : -r.sin};
}

// The frequency ratio of a shift of `semitones` equal-tempered semitones:
// the value exp2(semitones / 12.0) has where that is correctly rounded, for
// -12..12 (from a table); beyond, the table's value for the remainder within
// the octave scaled by whole octaves (exact).
double semitone_ratio(int semitones) noexcept;

}  // namespace platform::portable_math

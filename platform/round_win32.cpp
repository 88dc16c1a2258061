// Rounding half away from zero for the Windows build. The Windows C
// runtime's round family adds one half and rounds down, so the largest
// double below one half (0.49999999999999994) came out as 1 where glibc
// gives 0, and a parameter's value differed between the platforms. These
// definitions take the place of the runtime's at link time: truncate (the
// SSE4.1 instruction, exact), then step away from zero when the dropped
// fraction, which the subtraction gives exactly, is at least one half.

#include <smmintrin.h>

#include <climits>
#include <cmath>

namespace {

double round_half_away(double x) noexcept {
    const double whole =
        _mm_cvtsd_f64(_mm_round_sd(_mm_setzero_pd(), _mm_set_sd(x), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    return __builtin_fabs(x - whole) >= 0.5 ? whole + __builtin_copysign(1.0, x) : whole;
}

float round_half_away(float x) noexcept {
    const float whole =
        _mm_cvtss_f32(_mm_round_ss(_mm_setzero_ps(), _mm_set_ss(x), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    return __builtin_fabsf(x - whole) >= 0.5f ? whole + __builtin_copysignf(1.0f, x) : whole;
}

// Out of range and NaN give the lowest value, as the x86 conversion does
// (and glibc's answer on x86-64).
template <typename Integer, typename Real>
Integer to_integer(Real rounded) noexcept {
    constexpr Real k_limit = static_cast<Real>(sizeof(Integer) == 8 ? 0x1p63 : 0x1p31);
    if (!(rounded >= -k_limit && rounded < k_limit)) return sizeof(Integer) == 8 ? LLONG_MIN : LONG_MIN;
    return static_cast<Integer>(rounded);
}

}  // namespace

extern "C" {

double round(double x) { return round_half_away(x); }
float roundf(float x) { return round_half_away(x); }
long lround(double x) { return to_integer<long>(round_half_away(x)); }
long lroundf(float x) { return to_integer<long>(round_half_away(x)); }
long long llround(double x) { return to_integer<long long>(round_half_away(x)); }
long long llroundf(float x) { return to_integer<long long>(round_half_away(x)); }

}  // extern "C"

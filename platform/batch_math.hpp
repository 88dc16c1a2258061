#pragma once

// Elementary functions over arrays, for code that needs one value per partial
// or per pair of partials (or per delay line) each frame. The widest version this processor runs
// is chosen once, when the library is loaded:
//   - sin_cos, sin and atan2: our own branch-free kernels
//     (batch_math_trig_kernel.hpp), vectorised for each set, within about one
//     unit in the last place; every version and every platform gives the
//     same bits for |x| < 2^20 (every angle the callers form), larger and
//     non-finite arguments of sin and cos take the scalar library;
//   - sin_f32 and pow_f32: the scalar library functions one call per element
//     in the baseline, glibc's vector math library (8 and 16 float lanes) in
//     AVX2 and AVX-512, within a few units in the last place of the scalar
//     ones;
//   - sin_f32_fixed: glibc's sinf bit for bit for |x| < 120 in every
//     version and on every platform (its own kernel,
//     batch_math_sin_f32_kernel.hpp); larger and non-finite arguments take
//     the scalar library;
//   - wrap_phase is exact in every version (the same bits as the scalar code).
// None of them allocates, locks or throws. Inputs and outputs must not
// overlap unless stated.

#include <cstddef>
#include <span>

namespace platform::batch_math {

struct Functions {
    const char* name;
    // s[i] = sin(x[i]), c[i] = cos(x[i]).
    void (*sin_cos)(const double* x, double* s, double* c, std::size_t count) noexcept;
    // out[i] = sin(x[i]).
    void (*sin)(const double* x, double* out, std::size_t count) noexcept;
    // out[i] = atan2(y[i], x[i]).
    void (*atan2)(const double* y, const double* x, double* out, std::size_t count) noexcept;
    // out[i] = x[i] mapped into [-pi, pi) by whole turns (fmod by 2 pi, then
    // one turn up if negative and one down if at or above pi); a non-finite
    // x[i] is passed unchanged. out may be x.
    void (*wrap_phase)(const double* x, double* out, std::size_t count) noexcept;
    // Single precision, for code whose formulas are in float:
    // out[i] = sinf(x[i]).
    void (*sin_f32)(const float* x, float* out, std::size_t count) noexcept;
    // out[i] = powf(x[i], y[i]).
    void (*pow_f32)(const float* x, const float* y, float* out, std::size_t count) noexcept;
    // out[i] = sinf(x[i]) with glibc's bits everywhere for |x| < 120.
    void (*sin_f32_fixed)(const float* x, float* out, std::size_t count) noexcept;
};

// Every version this processor can run, baseline first, widest last.
std::span<const Functions> available() noexcept;
// The widest of them.
const Functions& best() noexcept;

// The scalar definition of wrap_phase, which every version reproduces exactly.
double wrap_phase_scalar(double x) noexcept;

inline void sin_cos(const double* x, double* s, double* c, std::size_t count) noexcept {
    best().sin_cos(x, s, c, count);
}
inline void sin(const double* x, double* out, std::size_t count) noexcept { best().sin(x, out, count); }
inline void atan2(const double* y, const double* x, double* out, std::size_t count) noexcept {
    best().atan2(y, x, out, count);
}
inline void wrap_phase(const double* x, double* out, std::size_t count) noexcept { best().wrap_phase(x, out, count); }
inline void sin_f32(const float* x, float* out, std::size_t count) noexcept { best().sin_f32(x, out, count); }
inline void sin_f32_fixed(const float* x, float* out, std::size_t count) noexcept {
    best().sin_f32_fixed(x, out, count);
}
inline void pow_f32(const float* x, const float* y, float* out, std::size_t count) noexcept {
    best().pow_f32(x, y, out, count);
}

}  // namespace platform::batch_math

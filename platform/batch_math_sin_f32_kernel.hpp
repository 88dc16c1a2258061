#pragma once

// Single-precision sine with the bits of glibc's sinf, written once as a
// plain branch-free loop and compiled in every translation unit that
// includes this file with that unit's flags: the baseline (batch_math.cpp)
// and each instruction set's version (batch_math_vector.cpp). Everything is
// in an anonymous namespace, so no instance is shared between units compiled
// with different flags.
//
// The effects rack's modulation takes single-precision sines of LFO phases
// and its pinned renders hold glibc's bits; the Windows runtime's sinf gives
// other bits (and goes through the x87 unit, slowly). glibc's sinf is not
// correctly rounded (about one argument in a thousand on [0, 2 pi) rounds
// the other way), so a more accurate kernel would not reproduce it: this one
// takes glibc's own steps for |x| < 120, each the same IEEE operation:
//   - the argument in double, n = the nearest multiple of pi / 2 from
//     x * (2^24 * 2 / pi) truncated to an integer (quadrant in bits 24 up),
//     r = fma(-n, pi / 2, x) with pi / 2 the double nearest it;
//   - even n: r + r^3 s1 + r^5 (s2 + r^2 s3), odd n: the cosine polynomial
//     (1 + r^2 c1) + r^4 c2 + r^6 (c3 + r^2 c4), each + and * fused as glibc
//     builds them for processors with FMA and AVX2 (the version glibc
//     chooses on every such processor); sign flipped for n = 2, 3 mod 4;
//   - rounded once to float; |x| < 2^-12 returns x itself.
// The fused multiply-adds are std::fma: the processor's instruction in the
// FMA-enabled versions, the runtime's exact fma in the baseline (platform's
// fma_win32.cpp on Windows). Over every float below 120 only the
// reduction's fusing changes a result (unfused, 12 of them round the other
// way); the polynomial's are kept as glibc has them. The tests compare with
// glibc's sinf bit for bit.
// |x| >= 120 and non-finite x go to the caller's scalar fallback.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace platform::batch_math {
namespace {

// Below this magnitude the kernel reproduces glibc's sinf.
constexpr float k_sin_f32_limit = 120.0f;

[[gnu::always_inline]] inline float sin_f32_one(float y) noexcept {
    constexpr double k_scaled_inv_pio2 = 0x1.45F306DC9C883p+23;  // 2^24 * 2 / pi
    constexpr double k_pio2 = 0x1.921FB54442D18p0;
    constexpr double s1 = -0x1.555545995a603p-3;
    constexpr double s2 = 0x1.1107605230bc4p-7;
    constexpr double s3 = -0x1.994eb3774cf24p-13;
    constexpr double c1 = -0x1.ffffffd0c621cp-2;
    constexpr double c2 = 0x1.55553e1068f19p-5;
    constexpr double c3 = -0x1.6c087e89a359dp-10;
    constexpr double c4 = 0x1.99343027bf8c3p-16;
    const double x = y;
    // Truncation toward zero, then the offset of half a quadrant and the
    // arithmetic shift round to the nearest quadrant; n = 0 below pi / 4,
    // where r is x exactly.
    const std::int32_t scaled = static_cast<std::int32_t>(x * k_scaled_inv_pio2);
    const std::int32_t n = (scaled + 0x800000) >> 24;
    const double r = std::fma(-static_cast<double>(n), k_pio2, x);
    const double r2 = r * r;
    // Even quadrant: the sine polynomial.
    const double r3 = r * r2;
    const double sin_tail = std::fma(r2, s3, s2);
    const double r5 = r3 * r2;
    const double sin_head = std::fma(r3, s1, r);
    const double sine = std::fma(r5, sin_tail, sin_head);
    // Odd quadrant: the cosine polynomial.
    const double r4 = r2 * r2;
    const double cos_tail = std::fma(r2, c4, c3);
    const double cos_head = std::fma(r2, c1, 1.0);
    const double r6 = r4 * r2;
    const double cos_mid = std::fma(r4, c2, cos_head);
    const double cosine = std::fma(r6, cos_tail, cos_mid);
    const double magnitude = (n & 1) != 0 ? cosine : sine;
    const std::uint64_t flip = static_cast<std::uint64_t>(n & 2) << 62;
    const float result = static_cast<float>(std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) ^ flip));
    const float size = std::bit_cast<float>(std::bit_cast<std::uint32_t>(y) & 0x7FFFFFFFu);
    return size < 0x1p-12f ? y : result;
}

// The block: every element through the kernel (vectorised where the unit's
// instruction set allows); the caller then redoes the few elements at or
// beyond k_sin_f32_limit and the non-finite ones.
inline void sin_f32_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        // Beyond the limit the quotient could overflow the 32-bit integer:
        // such lanes compute on 0 and are replaced by the caller.
        const float size = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x[i]) & 0x7FFFFFFFu);
        out[i] = sin_f32_one(size < k_sin_f32_limit ? x[i] : 0.0f);
    }
}

template <typename Library>
inline void fix_large_arguments_f32(const float* x, std::size_t count, Library library) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float size = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x[i]) & 0x7FFFFFFFu);
        if (!(size < k_sin_f32_limit)) [[unlikely]]
            library(i);
    }
}

}  // namespace
}  // namespace platform::batch_math

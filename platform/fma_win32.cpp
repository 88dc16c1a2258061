// Fused multiply-add for the Windows build. The MinGW-w64 runtime's fma and
// fmaf are not a single rounding of the exact x * y + z, so results that
// are bit-exact on Linux (glibc rounds once) came out different. These
// definitions take the place of the runtime's at link time: the processor's
// FMA instruction, which rounds once, on every processor that has it (all
// that run the AVX2 kernels), and an exact-product fallback on the others.

#include <immintrin.h>

#include <cmath>

namespace {

bool has_fma() noexcept {
    static const bool present = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return present;
}

[[gnu::target("fma")]] double fused(double x, double y, double z) noexcept {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(x), _mm_set_sd(y), _mm_set_sd(z)));
}

[[gnu::target("fma")]] float fused(float x, float y, float z) noexcept {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(x), _mm_set_ss(y), _mm_set_ss(z)));
}

// x * y as an unevaluated sum hi + lo (Dekker's product with Veltkamp's
// split); exact unless the product overflows or underflows.
void exact_product(double x, double y, double& hi, double& lo) noexcept {
    constexpr double k_split = 134217729.0;  // 2^27 + 1
    const double xs = k_split * x;
    const double xh = xs - (xs - x);
    const double xl = x - xh;
    const double ys = k_split * y;
    const double yh = ys - (ys - y);
    const double yl = y - yh;
    hi = x * y;
    lo = ((xh * yh - hi) + xh * yl + xl * yh) + xl * yl;
}

double software_fma(double x, double y, double z) noexcept {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return x * y + z;
    double hi = 0.0;
    double lo = 0.0;
    exact_product(x, y, hi, lo);
    if (!std::isfinite(hi)) return x * y + z;
    // hi + z exactly as s + t (Knuth's two-sum), then one final addition.
    const double s = hi + z;
    const double v = s - hi;
    const double t = (hi - (s - v)) + (z - v);
    return s + (t + lo);
}

}  // namespace

extern "C" {

double fma(double x, double y, double z) {
    if (has_fma()) return fused(x, y, z);
    return software_fma(x, y, z);
}

float fmaf(float x, float y, float z) {
    if (has_fma()) return fused(x, y, z);
    // The product of two floats is exact in double; one double rounding of
    // the sum remains.
    return static_cast<float>(static_cast<double>(x) * static_cast<double>(y) + static_cast<double>(z));
}
}

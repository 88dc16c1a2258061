// The vector math functions batch_math.cpp calls under the x86-64 vector
// function ABI, which glibc's libmvec provides on Linux. Windows' C runtime
// has no vector versions, so each lane is computed by the scalar function:
// the wider batch_math versions give exactly the baseline's results here.

#include <immintrin.h>

#include <cmath>

namespace {

float sinf_of(float x) noexcept { return sinf(x); }
float powf_of(float x, float y) noexcept { return powf(x, y); }

// Lane by lane over the bytes of one vector (the vector itself is only
// touched inside the functions compiled for its instruction set).
template <typename Scalar, int Lanes, typename Function>
void each_lane(Scalar* x, Function f) noexcept {
    for (int i = 0; i < Lanes; ++i) x[i] = f(x[i]);
}

template <typename Scalar, int Lanes, typename Function>
void each_lane(Scalar* x, const Scalar* y, Function f) noexcept {
    for (int i = 0; i < Lanes; ++i) x[i] = f(x[i], y[i]);
}

}  // namespace

#define QUORL_LANES_1(name, isa, Vector, Scalar, lanes, function) \
    [[gnu::target(isa)]] Vector name(Vector x) noexcept {         \
        alignas(64) Scalar xs[lanes];                             \
        __builtin_memcpy(xs, &x, sizeof x);                       \
        each_lane<Scalar, lanes>(xs, function);                   \
        __builtin_memcpy(&x, xs, sizeof x);                       \
        return x;                                                 \
    }
#define QUORL_LANES_2(name, isa, Vector, Scalar, lanes, function)   \
    [[gnu::target(isa)]] Vector name(Vector x, Vector y) noexcept { \
        alignas(64) Scalar xs[lanes];                               \
        alignas(64) Scalar ys[lanes];                               \
        __builtin_memcpy(xs, &x, sizeof x);                         \
        __builtin_memcpy(ys, &y, sizeof y);                         \
        each_lane<Scalar, lanes>(xs, ys, function);                 \
        __builtin_memcpy(&x, xs, sizeof x);                         \
        return x;                                                   \
    }

extern "C" {
QUORL_LANES_1(_ZGVdN8v_sinf, "avx2", __m256, float, 8, sinf_of)
QUORL_LANES_2(_ZGVdN8vv_powf, "avx2", __m256, float, 8, powf_of)
QUORL_LANES_1(_ZGVeN16v_sinf, "avx512f", __m512, float, 16, sinf_of)
QUORL_LANES_2(_ZGVeN16vv_powf, "avx512f", __m512, float, 16, powf_of)
}

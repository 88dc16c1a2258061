#pragma once

// The multiply-add peak of this core for the model runtime benchmarks:
// independent vector multiply and add chains in registers (separate
// instructions, as the kernels use), no memory traffic, in the widest
// instruction set the convolution dispatcher picks.

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <string_view>

#include "nam/tubenet/conv.hpp"

namespace nam_bench {

// Independent multiply and add chains in registers (separate instructions,
// as the kernels use): the multiply-add peak of this core.
[[gnu::target("avx512f")]] inline double probe_avx512(std::size_t rounds) {
    __m512 a0 = _mm512_set1_ps(1.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    __m512 a8 = a0, a9 = a0, a10 = a0, a11 = a0;
    const __m512 m = _mm512_set1_ps(0.999999f), c = _mm512_set1_ps(1e-7f);
    for (std::size_t i = 0; i < rounds; ++i) {
#define STEP(a) a = _mm512_add_ps(_mm512_mul_ps(a, m), c)
        STEP(a0);
        STEP(a1);
        STEP(a2);
        STEP(a3);
        STEP(a4);
        STEP(a5);
        STEP(a6);
        STEP(a7);
        STEP(a8);
        STEP(a9);
        STEP(a10);
        STEP(a11);
#undef STEP
    }
    float out[16];
    _mm512_storeu_ps(
        out,
        _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)),
                      _mm512_add_ps(_mm512_add_ps(a4, a5),
                                    _mm512_add_ps(_mm512_add_ps(a6, a7),
                                                  _mm512_add_ps(_mm512_add_ps(a8, a9), _mm512_add_ps(a10, a11))))));
    benchmark::DoNotOptimize(out);
    return static_cast<double>(rounds) * 12 * 16;
}

[[gnu::target("avx2")]] inline double probe_avx2(std::size_t rounds) {
    __m256 a0 = _mm256_set1_ps(1.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    __m256 a8 = a0, a9 = a0, a10 = a0, a11 = a0;
    const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
    for (std::size_t i = 0; i < rounds; ++i) {
#define STEP(a) a = _mm256_add_ps(_mm256_mul_ps(a, m), c)
        STEP(a0);
        STEP(a1);
        STEP(a2);
        STEP(a3);
        STEP(a4);
        STEP(a5);
        STEP(a6);
        STEP(a7);
        STEP(a8);
        STEP(a9);
        STEP(a10);
        STEP(a11);
#undef STEP
    }
    float out[8];
    _mm256_storeu_ps(
        out,
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                      _mm256_add_ps(_mm256_add_ps(a4, a5),
                                    _mm256_add_ps(_mm256_add_ps(a6, a7),
                                                  _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11))))));
    benchmark::DoNotOptimize(out);
    return static_cast<double>(rounds) * 12 * 8;
}

inline double probe(std::size_t rounds) {
    return std::string_view(tubenet::best_conv_kernels().name) == "avx512" ? probe_avx512(rounds) : probe_avx2(rounds);
}

// Measured once per run, over about 0.3 s of CPU time.
inline double peak_multiply_adds_per_second() {
    static const double peak = [] {
        const auto cpu_now = [] {
            timespec ts{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
            return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
        };
        double best = 0.0;
        for (int trial = 0; trial < 5; ++trial) {
            const double start = cpu_now();
            const double macs = probe(1 << 20);
            best = std::max(best, macs / (cpu_now() - start));
        }
        return best;
    }();
    return peak;
}

}  // namespace nam_bench

#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "platform/fft/complex_fft.hpp"

template <typename Real>
static void BM_ComplexFftForward(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto fft = platform::ComplexFft<Real>::plan(n).value();
    std::vector<std::complex<Real>> in(n), out(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = {static_cast<Real>(i % 7) - 3, static_cast<Real>(i % 5) - 2};
    for (auto _ : state) {
        fft.forward(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["us_per_transform"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComplexFftForward<float>)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComplexFftForward<double>)->Arg(131072)->Arg(262144)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

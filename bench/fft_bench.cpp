/*
 * Times complex and real Fourier transforms from several implementations, so that their costs can
 * be compared at the same lengths. Each benchmark takes the length n from its argument, fills a
 * deterministic input and keeps the output alive with DoNotOptimize. Most build the plan and
 * buffers before the timed loop, leaving only the transform inside; the two tables benchmarks put
 * the whole job in the loop. The real-transform benchmarks share one signal and one counter, and
 * the last group is registered at run time, before main starts.
 */
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "platform/fft/complex_fft.hpp"
#include "platform/fft/fast_real_fft.hpp"
#include "platform/fft/portable_fft.hpp"
#include "platform/fft/real_fft.hpp"

#include <string>

#include <kissfft/kiss_fftr.h>

template <typename Real>
static void BM_ComplexFftForward(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto fft = platform::ComplexFft<Real>::plan(n).value();
    std::vector<std::complex<Real>> in(n), out(n);
    // The real part cycles through -3..3 and the imaginary part through -2..2, so the input
    // repeats every 35 samples and is identical on each run: i = 9 gives (-1, 2).
    for (std::size_t i = 0; i < n; ++i) in[i] = {static_cast<Real>(i % 7) - 3, static_cast<Real>(i % 5) - 2};
    for (auto _ : state) {
        fft.forward(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The inverted rate is elapsed seconds over iterations * 1e-6, which is microseconds per
    // transform: 1000 iterations in 0.02 s give 0.02 / 0.001 = 20.
    state.counters["us_per_transform"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComplexFftForward<float>)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComplexFftForward<double>)->Arg(131072)->Arg(262144)->Unit(benchmark::kMicrosecond);

// The window tables' transform as the live stream builds it once per
// window (32 times its length): a plan and one forward transform through
// KissFFT, against the transform whose bits are the same on every platform
// (its roots computed on each call).
static void BM_TablesTransformKissFft(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::complex<double>> data(n);
    for (auto _ : state) {
        // The transform overwrites its input, so the data is refilled on each pass; otherwise a
        // pass would start from the previous spectrum. For n = 131072 the first 4096 values are
        // nonzero and the rest is zero padding.
        for (std::size_t i = 0; i < n; ++i) data[i] = {i < n / 32 ? static_cast<double>(i % 7) - 3 : 0.0, 0.0};
        // Planning stays inside the loop because its cost is part of what is measured.
        auto fft = platform::ComplexFft64::plan(n).value();
        fft.forward(data, data);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_TablesTransformKissFft)->Arg(131072)->Arg(262144)->Unit(benchmark::kMillisecond);

// Uses the same fill as the KissFFT variant, inside the loop too, so the two timings differ only
// by the transform and its setup.
static void BM_TablesTransformPortable(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::complex<double>> data(n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) data[i] = {i < n / 32 ? static_cast<double>(i % 7) - 3 : 0.0, 0.0};
        // A refusal is reported as a benchmark error, so it can't pass for a timing.
        if (!platform::portable_forward_fft(data)) state.SkipWithError("portable transform refused");
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_TablesTransformPortable)->Arg(131072)->Arg(262144)->Unit(benchmark::kMillisecond);

// Real input of period 35 with values from -3 to 4: x[8] = (1 - 3) + 0.25 * 3 = -1.25.
static std::vector<float> bench_signal(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 7) - 3.0f + 0.25f * static_cast<float>(i % 5);
    return x;
}

// Call it after the timed loop, when iterations() holds the final count.
static void set_us_per_transform(benchmark::State& state) {
    state.counters["us_per_transform"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void BM_RealFft32Forward(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto fft = platform::RealFft32::plan(n).value();
    const auto in = bench_signal(n);
    std::vector<std::complex<float>> out(fft.bins());
    for (auto _ : state) {
        fft.forward(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    set_us_per_transform(state);
}
BENCHMARK(BM_RealFft32Forward)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

static void BM_RealFft32Inverse(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto fft = platform::RealFft32::plan(n).value();
    std::vector<std::complex<float>> in(fft.bins());
    // One untimed forward transform gives the inverse a spectrum that belongs to a real signal.
    fft.forward(bench_signal(n), in);
    std::vector<float> out(n);
    for (auto _ : state) {
        fft.inverse(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    set_us_per_transform(state);
}
BENCHMARK(BM_RealFft32Inverse)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

// KissFFT's real transforms called directly, for comparison.
static void BM_KissFftrForward(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // The 0 selects the forward direction; with null memory arguments KissFFT allocates the
    // configuration itself, hence the kiss_fftr_free below.
    kiss_fftr_cfg cfg = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    const auto in = bench_signal(n);
    // A real signal of n samples needs only the bins from 0 to n/2: 2049 for n = 4096.
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    for (auto _ : state) {
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
    set_us_per_transform(state);
}
BENCHMARK(BM_KissFftrForward)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

static void BM_KissFftrInverse(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // A configuration is fixed to one direction, so preparing the spectrum needs its own beside
    // the inverse one.
    kiss_fftr_cfg forward = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr);
    const auto signal = bench_signal(n);
    std::vector<kiss_fft_cpx> in(n / 2 + 1);
    kiss_fftr(forward, signal.data(), in.data());
    std::vector<float> out(n);
    for (auto _ : state) {
        kiss_fftri(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
    kiss_fftr_free(forward);
    set_us_per_transform(state);
}
BENCHMARK(BM_KissFftrInverse)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

// Every version of the real transform this processor can run (RealFft32
// uses the widest).
static void BM_FastRealFftVersion(benchmark::State& state, const platform::fast_fft::Kernels* kernels, bool inverse) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto fft = platform::fast_fft::FastRealFft::plan(n, *kernels).value();
    const auto signal = bench_signal(n);
    std::vector<std::complex<float>> bins(n / 2 + 1);
    // Runs for both directions, since the inverse case needs its bins filled before timing.
    fft.forward(signal.data(), bins.data());
    std::vector<float> out(n);
    for (auto _ : state) {
        if (inverse) {
            fft.inverse(bins.data(), out.data());
            benchmark::DoNotOptimize(out.data());
        } else {
            fft.forward(signal.data(), bins.data());
            benchmark::DoNotOptimize(bins.data());
        }
    }
    set_us_per_transform(state);
}

// The initialiser runs during static initialisation, so these benchmarks are registered before
// main selects what to run; the bool exists only to trigger it.
static const bool registered_versions = [] {
    for (const auto& kernels : platform::fast_fft::available_kernels()) {
        for (const bool inverse : {false, true}) {
            const std::string name = std::string("BM_FastRealFft") + (inverse ? "Inverse/" : "Forward/") + kernels.name;
            // The address of the kernels entry is stored until the benchmark runs, so the entries
            // must outlive this loop.
            benchmark::RegisterBenchmark(name.c_str(), BM_FastRealFftVersion, &kernels, inverse)
                ->Arg(4096)
                ->Arg(8192)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

BENCHMARK_MAIN();

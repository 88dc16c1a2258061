// Nanoseconds per value of the model runtime's activations over 256-value
// blocks (every instruction-set version of tanh and sigmoid, and ReLU), and
// on the same data the C library's tanhf and 1 / (1 + expf(-x)) in a plain
// loop, the peer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "nam/tubenet/activation.hpp"
#include "platform/batch_math_f32.hpp"

namespace {

// Each benchmark draws the same seeded block of inputs, runs one activation over it again and
// again, and hands its iteration count to a shared helper that turns elapsed time into nanoseconds
// per value. Tanh and sigmoid are picked by index from a table known only at run time, so main has
// to register them before it runs the benchmarks. ReLU and the two C library loops register
// themselves statically.
constexpr std::size_t k_block = 256;

std::vector<float> activations_input() {
    // Layer pre-activations: mostly within a few units, random signs.
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    std::vector<float> x(k_block);
    for (auto& v : x) v = normal(rng);
    return x;
}

void set_ns_per_value(benchmark::State& state) {
    // The inverted rate is elapsed seconds divided by this number, and the 1e-9 makes the result
    // nanoseconds. For example, 1,000,000 iterations in 0.0256 s give 256e6 values, a counter of
    // 0.256, and 0.0256 / 0.256 = 0.1 ns per value.
    state.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(state.iterations()) * k_block * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OurTanh(benchmark::State& state) {
    const auto& f = platform::batch_math::available_f32()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(f.name);
    const auto x = activations_input();
    std::vector<float> out(k_block);
    for (auto _ : state) {
        f.tanh(x.data(), out.data(), k_block);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the output as read, so the stores of each pass can't be
        // dropped.
        benchmark::ClobberMemory();
    }
    set_ns_per_value(state);
}

void BM_OurSigmoid(benchmark::State& state) {
    const auto& f = platform::batch_math::available_f32()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(f.name);
    const auto x = activations_input();
    std::vector<float> out(k_block);
    for (auto _ : state) {
        f.sigmoid(x.data(), out.data(), k_block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_ns_per_value(state);
}

void register_versions() {
    // The last index is count - 1 because DenseRange includes both ends, and each index goes
    // straight into the table without a bounds check.
    const auto count = static_cast<int>(platform::batch_math::available_f32().size());
    benchmark::RegisterBenchmark("BM_OurTanh", BM_OurTanh)->DenseRange(0, count - 1);
    benchmark::RegisterBenchmark("BM_OurSigmoid", BM_OurSigmoid)->DenseRange(0, count - 1);
}

void BM_OurReLU(benchmark::State& state) {
    const tubenet::Activation relu{tubenet::Activation::Kind::ReLU, 0.0f};
    const auto x = activations_input();
    std::vector<float> work(k_block);
    for (auto _ : state) {
        // ReLU overwrites its buffer, so the input is restored before each pass; otherwise later
        // passes would see no negative values. The copy is part of the measured time.
        std::copy(x.begin(), x.end(), work.begin());
        relu.apply(work.data(), k_block);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    set_ns_per_value(state);
}
BENCHMARK(BM_OurReLU);

void BM_PeerTanhf(benchmark::State& state) {
    const auto x = activations_input();
    std::vector<float> out(k_block);
    for (auto _ : state) {
        for (std::size_t i = 0; i < k_block; ++i) out[i] = tanhf(x[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_ns_per_value(state);
}
BENCHMARK(BM_PeerTanhf);

void BM_PeerSigmoidExpf(benchmark::State& state) {
    const auto x = activations_input();
    std::vector<float> out(k_block);
    for (auto _ : state) {
        for (std::size_t i = 0; i < k_block; ++i) out[i] = 1.0f / (1.0f + expf(-x[i]));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_ns_per_value(state);
}
BENCHMARK(BM_PeerSigmoidExpf);

}  // namespace

int main(int argc, char** argv) {
    register_versions();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The double-precision capo stream on the shared plucked-chord material (mono,
// 512-frame blocks, 48 kHz, shift -5): one stream at N 2048 and 4096, the bank
// running the same stream, and the live stream at -5 in the same run. After
// the runs it prints CPU seconds per second of audio and the share of the two
// transforms per hop.

#include <benchmark/benchmark.h>

#include <complex>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "bench/cpu_figures.hpp"
#include "bench/plucked_chord.hpp"
#include "pitch/capo_stream/capo_bank.hpp"
#include "pitch/capo_stream/capo_stream.hpp"
#include "pitch/live_stream/experimental_live_stream.hpp"
#include "platform/fft/complex_fft.hpp"

namespace {

// Times one block of audio per iteration: each stream or bank is prepared once before its loop,
// then fed blocks through a cursor that next_block advances. main runs the benchmarks with a
// collector that keeps CPU seconds per iteration by name, and turns those into the summary. The
// lookups are by spelled-out name, so renaming a benchmark or changing its template arguments
// means changing the strings in main too.
constexpr std::uint32_t k_rate = 48000;
constexpr std::size_t k_block = 512;
constexpr std::int8_t k_shift = -5;

const std::vector<float>& material() {
    // Static storage keeps the samples alive for the spans that next_block hands out.
    static const std::vector<float> mono = quorl_bench::plucked_chord(k_rate, 4.0, 7).left;
    return mono;
}

// The next block of the material, wrapping at its end.
std::span<const float> next_block(std::size_t& at) {
    const auto& m = material();
    // Only full blocks are returned: a remainder shorter than 512 samples is skipped. The material
    // must hold at least one block, or subspan would run past its end.
    if (at + k_block > m.size()) at = 0;
    const auto block = std::span<const float>(m).subspan(at, k_block);
    at += k_block;
    return block;
}

template <std::uint64_t n>
void BM_CapoStream(benchmark::State& state) {
    // The n / 4 here is repeated in main, where it gives the hops per second; change both
    // together. The last field is true for 4096 and false for 2048.
    orvel_capo::CapoStreamConfig config{k_block, n, n / 4, k_rate, k_shift, n > 2048};
    auto stream = orvel_capo::PreparedCapoStream::prepare(config).value();
    std::vector<float> out(k_block);
    std::size_t at = 0;
    for (auto _ : state) {
        (void)stream.process(next_block(at), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CapoStream<2048>);
BENCHMARK(BM_CapoStream<4096>);

// main sets mode false beside the 2048 stream and mode true beside the 4096 one.
template <bool mode>
void BM_CapoBank(benchmark::State& state) {
    auto bank = orvel_capo::PreparedCapoBank::prepare(k_rate, k_block, k_shift, mode).value();
    std::vector<float> samples(k_block);
    std::size_t at = 0;
    for (auto _ : state) {
        const auto block = next_block(at);
        // The bank overwrites its buffer, while the material is shared and read-only, so each
        // block is copied first. The copy is part of the measured time.
        std::copy(block.begin(), block.end(), samples.begin());
        (void)bank.process_in_place(samples);
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_CapoBank<false>);
BENCHMARK(BM_CapoBank<true>);

void BM_LiveStream(benchmark::State& state) {
    auto config = experimental_live::ExperimentalLiveConfig::create(k_rate, k_block, k_shift).value();
    auto stream = experimental_live::ExperimentalLiveStream::prepare(config).value();
    std::vector<float> out(k_block);
    std::size_t at = 0;
    for (auto _ : state) {
        (void)stream.process(next_block(at), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LiveStream);

// One forward and one inverse transform of N points: the transform work of a hop.
template <std::size_t n>
void BM_HopTransforms(benchmark::State& state) {
    auto fft = platform::ComplexFft64::plan(n).value();
    std::vector<std::complex<double>> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = {material()[i], 0.0};
    for (auto _ : state) {
        // Both transforms work in place, so each iteration starts from the result of the one
        // before.
        fft.forward(data, data);
        fft.inverse(data, data);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_HopTransforms<2048>);
BENCHMARK(BM_HopTransforms<4096>);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_figures::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    // 512 / 48000 is about 0.01067 s, so a block that costs 0.0001 CPU seconds gives a figure of
    // about 0.0094.
    const double block_seconds = static_cast<double>(k_block) / k_rate;
    // A benchmark that did not run, for example because of a filter, reads as 0.
    auto figure = [&](const std::string& name) { return collector.cpu_seconds(name) / block_seconds; };
    std::printf("\nCPU seconds per second of audio (48 kHz, mono, 512-frame blocks, shift -5):\n");
    for (const std::uint64_t n : {2048u, 4096u}) {
        const double stream = figure("BM_CapoStream<" + std::to_string(n) + ">");
        const double bank = figure(n == 4096 ? "BM_CapoBank<true>" : "BM_CapoBank<false>");
        // 48000 / 512 = 93.75 hops per second for N 2048, and 46.875 for N 4096.
        const double hops_per_second = static_cast<double>(k_rate) / static_cast<double>(n / 4);
        // An iteration here is a hop, not a block, so the time is scaled by hops per second
        // instead of going through figure.
        const double transforms =
            collector.cpu_seconds("BM_HopTransforms<" + std::to_string(n) + ">") * hops_per_second;
        std::printf("  capo stream N %-5llu %.5f   bank %.5f   transforms %.0f%% of the stream\n",
                    static_cast<unsigned long long>(n), stream, bank, stream > 0 ? 100.0 * transforms / stream : 0.0);
    }
    std::printf("  live stream -5     %.5f\n", figure("BM_LiveStream"));
    return 0;
}

// One mono live stream on guitar-like material (a plucked, decaying harmonic
// tone with a little noise): CPU seconds per second of audio, and the largest
// single block so that the amortised schedule's per-block bound shows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pitch/live_stream/experimental_live_stream.hpp"

namespace {

std::vector<float> plucked_material(double rate, std::size_t length) {
    std::vector<float> out(length, 0.0f);
    const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
    const std::size_t note_length = static_cast<std::size_t>(rate * 0.5);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < length; ++i) {
        const double f = notes[(i / note_length) % 6];
        const double t = static_cast<double>(i % note_length) / rate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h) v += std::sin(2.0 * std::numbers::pi * f * h * t) / h;
        state = state * 1664525u + 1013904223u;
        const double n = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        out[i] = static_cast<float>(0.3 * std::exp(-3.0 * t) * v + 0.001 * n);
    }
    return out;
}

void BM_LiveStreamProcess(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const bool amortized = state.range(1) != 0;
    const auto shift = static_cast<std::int8_t>(state.range(2));
    constexpr std::size_t block = 256;
    auto config = experimental_live::ExperimentalLiveConfig::create(rate, block, shift).value();
    config.set_amortize_frame_work(amortized);
    auto stream = experimental_live::ExperimentalLiveStream::prepare(config).value();
    const std::vector<float> input = plucked_material(rate, rate * 2);
    std::vector<float> output(block);
    std::size_t at = 0;
    double slowest_block = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        (void)stream.process(std::span<const float>(input).subspan(at, block), output);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        slowest_block = std::max(slowest_block, took.count());
        benchmark::DoNotOptimize(output.data());
        at += block;
        if (at + block > input.size()) at = 0;
    }
    const double audio_seconds = static_cast<double>(state.iterations()) * block / rate;
    // Seconds of processing per second of audio (the real-time factor).
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["slowest_block_us"] = slowest_block * 1e6;
}
BENCHMARK(BM_LiveStreamProcess)
    ->ArgNames({"rate", "amortized", "shift"})
    ->Args({48000, 1, -12})
    ->Args({48000, 0, -12})
    ->Args({48000, 1, -5})
    ->Args({48000, 1, 0})
    ->Args({96000, 1, -12})
    ->Unit(benchmark::kMillisecond);

void BM_LiveStreamPrepare(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    auto config = experimental_live::ExperimentalLiveConfig::create(rate, 1024, -12).value();
    config.set_amortize_frame_work(true);
    for (auto _ : state) {
        auto stream = experimental_live::ExperimentalLiveStream::prepare(config);
        benchmark::DoNotOptimize(&stream);
    }
}
BENCHMARK(BM_LiveStreamPrepare)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

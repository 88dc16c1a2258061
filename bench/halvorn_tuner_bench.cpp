// Pitch tracker cost as a real-time factor: CPU seconds per second of audio,
// fed in 512-sample blocks of a sine: 110 Hz (A2), and 28 Hz, the costliest
// (the whole-window difference runs up to the longest lag).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "pitch/halvorn_tuner/brisko_full_pitch_tracker.hpp"

static void BM_PitchTrackerObserve(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto hz = static_cast<double>(state.range(1));
    auto tracker = halvorn_tuner::BriskoFullPitchTracker::prepare(rate).value();
    const std::size_t seconds = 2;
    std::vector<float> signal(seconds * rate);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < signal.size(); pos += 512) {
            tracker.observe_block(std::span<const float>(signal).subspan(pos, 512));
        }
        benchmark::DoNotOptimize(tracker.reading());
    }
    // Per iteration: `seconds` of audio.
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PitchTrackerObserve)
    ->ArgsProduct({{44100, 48000, 96000}, {110, 28}})
    ->ArgNames({"rate", "hz"})
    ->Unit(benchmark::kMillisecond);

static void BM_FmaDifference(benchmark::State& state) {
    std::vector<float> frame(1024);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::sin(0.1f * static_cast<float>(i));
    for (auto _ : state) {
        float total = 0.0f;
        for (std::size_t lag = 1; lag <= 218; ++lag) total += halvorn_tuner_kernel::fma_difference(frame, lag, 806);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_FmaDifference)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

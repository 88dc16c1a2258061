// CPU seconds per second of audio of the DSP core stages and the chromatic
// tuner beside the plug-in's pitch tracker: 48 kHz mono (the left channel of
// the plucked chord), 512-frame blocks. The gains get a new target every
// 100 ms, the gate runs at amount 0.5, the tuner mute toggles every second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "bench/plucked_chord.hpp"
#include "pitch/core/bass_cut.hpp"
#include "pitch/core/chromatic_tuner.hpp"
#include "pitch/core/metal_gate.hpp"
#include "pitch/core/ramped_gain.hpp"
#include "pitch/core/safety_limiter.hpp"
#include "pitch/core/tuner_mute.hpp"
#include "pitch/halvorn_tuner/brisko_full_pitch_tracker.hpp"

namespace {

// Measures each stage by running it in place over the whole material once per iteration. A
// benchmark prepares its stage, then gives run a callback that receives each block and its first
// frame; the frame index places the parameter changes at the same points in every pass. The stage
// lives outside the loop, so its state carries over from pass to pass.
constexpr std::uint32_t k_rate = 48000;
constexpr double k_seconds = 10.0;
constexpr std::size_t k_block = 512;

const std::vector<float>& material() {
    static const std::vector<float> left = quorl_bench::plucked_chord(k_rate, k_seconds, 20240611).left;
    return left;
}

orvel_core::AudioSpec spec() { return orvel_core::AudioSpec::create(k_rate, k_block, 1).value(); }

// Runs `per_block(block, first frame)` over the material in place, once per
// iteration, and reports the real-time factor.
template <typename PerBlock>
void run(benchmark::State& state, PerBlock&& per_block) {
    std::vector<float> buffer(material().size());
    for (auto _ : state) {
        // The callbacks may overwrite the buffer, so it is refilled before each pass; otherwise a
        // gain would be applied again to its own output. The refill is kept out of the timing.
        state.PauseTiming();
        buffer = material();
        state.ResumeTiming();
        for (std::size_t at = 0; at < buffer.size(); at += k_block) {
            // The last block may be short: 480000 samples would make 937 full blocks and one of
            // 256 frames.
            per_block(std::span<float>(buffer).subspan(at, std::min(k_block, buffer.size() - at)), at);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // The inverted rate is CPU time divided by seconds of audio: 20 passes of 10 s in 1 CPU second
    // give 1 / 200 = 0.005.
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(state.iterations()) * k_seconds,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A new target whenever a 100 ms mark falls inside the block.
bool crosses(std::size_t at, std::size_t period) { return at / period != (at + k_block) / period; }

void BM_PreampGain(benchmark::State& state) {
    auto gain = orvel_core::PreparedPreampGain::prepare(spec(), orvel_core::PreampGainDb::create(0.0f).value());
    int step = 0;
    run(state, [&](std::span<float> block, std::size_t at) {
        // The period is 4800 frames. The block at 4608 ends at 5120, so the quotient goes from 0
        // to 1 and the first change comes there, to -2 dB. Targets cycle through -3 to 3 dB, and
        // step keeps counting across passes.
        if (crosses(at, k_rate / 10)) (void)gain.try_set_target_db(static_cast<float>(++step % 7) - 3.0f);
        gain.process_block(block);
    });
}

void BM_PostNamOutput(benchmark::State& state) {
    auto gain = orvel_core::PreparedPostNamOutput::prepare(spec(), orvel_core::PostNamOutputDb::create(0.0f).value());
    int step = 0;
    run(state, [&](std::span<float> block, std::size_t at) {
        // Same timing as the preamp, but the targets run from -6 to 2 dB, starting with -5.
        if (crosses(at, k_rate / 10)) (void)gain.try_set_target_db(static_cast<float>(++step % 9) - 6.0f);
        gain.process_block(block);
    });
}

void BM_SafetyLimiter(benchmark::State& state) {
    const auto limiter = orvel_core::SafetyLimiter::create(0.5f).value();
    run(state, [&](std::span<float> block, std::size_t) { limiter.process_block(block); });
}

void BM_BassCut(benchmark::State& state) {
    auto cut = orvel_core::PreparedBassCut::prepare(spec());
    run(state, [&](std::span<float> block, std::size_t) { cut.process_block(block); });
}

void BM_MetalGate(benchmark::State& state) {
    auto gate =
        orvel_core::PreparedMetalGate::prepare(spec(), orvel_core::GateTiming::create(0.25f, 4.0f, 35.0f).value());
    (void)gate.try_set_amount(0.5f);
    // The amount was set once before the run, so no parameter call falls inside the timed loop.
    run(state, [&](std::span<float> block, std::size_t) { gate.process_block(block); });
}

void BM_TunerMute(benchmark::State& state) {
    auto mute = orvel_core::PreparedTunerMute::prepare(spec());
    run(state, [&](std::span<float> block, std::size_t at) {
        // The first toggle comes in the block at 47616, which ends at 48128, past the 48000 mark.
        // A pass of 480000 samples has ten toggles, an even number, so every pass starts in the
        // same mute state.
        if (crosses(at, k_rate)) mute.set_muted(!mute.muted());
        mute.process_block(block);
    });
}

void BM_ChromaticTuner(benchmark::State& state) {
    auto tuner = orvel_core::PreparedChromaticTuner::prepare(spec());
    // Only the feeding of blocks is timed; no tuner reading is fetched.
    run(state, [&](std::span<float> block, std::size_t) { tuner.observe_block(block); });
}

void BM_PitchTracker(benchmark::State& state) {
    // Unlike the stages above, the tracker is prepared from the rate alone and learns the block
    // length from each span.
    auto tracker = halvorn_tuner::BriskoFullPitchTracker::prepare(k_rate).value();
    run(state, [&](std::span<float> block, std::size_t) { tracker.observe_block(block); });
}

}  // namespace

// The unit affects the printed times, not the counter. A pass is 10 s of audio, so 50 ms per
// iteration corresponds to a factor of 0.005.
BENCHMARK(BM_PreampGain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostNamOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SafetyLimiter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BassCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetalGate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunerMute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChromaticTuner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchTracker)->Unit(benchmark::kMillisecond);

// Supplies a main that runs the registered benchmarks selected on the command line.
BENCHMARK_MAIN();

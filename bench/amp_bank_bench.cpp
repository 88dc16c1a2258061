// Cost of the Halvorn amp bank with its factory models, in CPU seconds per
// second of audio, at 44.1 and 48 kHz with 256-frame blocks:
//   - one bank in steady state (one model running);
//   - the same bank during a switch (the active model and the target's);
//   - the model-rate adapter alone around a pass-through model, that is the
//     share of the rate conversion.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_figures.hpp"
#include "engine/brisko_full/halvorn_bank.hpp"
#include "engine/resample/prepared_mono_model_rate_adapter.hpp"

namespace {

using orvel_brisko_full::amp_model::HalvornChannelControls;
using orvel_brisko_full::amp_model::PreparedHalvornBank;

constexpr std::size_t k_block = 256;

// A 110 Hz sine of amplitude 0.4 with uniform noise of up to 0.05 on top, so samples stay within
// about 0.45 of zero. The generator is seeded afresh with a constant, so calls with equal
// arguments return the same signal and the benchmarks at one rate share their material.
std::vector<float> guitar_like(std::size_t frames, std::uint32_t rate) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> x(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        x[t] = 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 110.0 * t / rate)) + noise(gen);
    }
    return x;
}

PreparedHalvornBank bank_at(std::uint32_t rate) {
    const auto audio = *orvel_core::AudioSpec::create(rate, k_block, 1);
    return *PreparedHalvornBank::prepare(orvel_brisko_full::amp_model::factory_halvorn_snapshots(), audio, {});
}

// One second of audio per iteration.
void bank_steady(benchmark::State& state, std::uint32_t rate) {
    PreparedHalvornBank bank = bank_at(rate);
    const std::vector<float> input = guitar_like(rate, rate);
    std::vector<float> block(k_block);
    for (auto _ : state) {
        // Runs whole blocks only. At 44100 frames that is 172 blocks or 44032 frames, with 68 left
        // over; at 48000 it is 187 blocks or 47872 frames, with 128 left over.
        for (std::size_t at = 0; at + k_block <= input.size(); at += k_block) {
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), k_block, block.begin());
            benchmark::DoNotOptimize(bank.process(block));
        }
    }
    // The integer division drops the same remainder as the loop, so the counter holds the frames
    // really processed and the report can scale the cost to a full second.
    state.counters["outputs_per_iteration"] = static_cast<double>(input.size() / k_block * k_block);
}

// Frames inside a warm-up, where two models run: each iteration asks for
// another target (1, then 2, ...) so the switch restarts and never ends.
void bank_switching(benchmark::State& state, std::uint32_t rate) {
    PreparedHalvornBank bank = bank_at(rate);
    // Half of the warm-up, rounded down to whole blocks, so that an iteration ends well before the
    // switch can complete. A warm-up of 5000 frames, for example, would give 2500 / 256 = 9
    // blocks, or 2304 frames.
    const std::size_t frames = (bank.timing().warmup_frames / 2) / k_block * k_block;
    const std::vector<float> input = guitar_like(frames, rate);
    std::vector<float> block(k_block);
    HalvornChannelControls controls;
    std::size_t k = 0;
    for (auto _ : state) {
        // The remainder alternates between 0 and 1, so the channel is never 0 and always differs
        // from the one requested in the iteration before.
        controls.channel = 1 + (k++ % 2);
        bank.set_controls(controls);
        for (std::size_t at = 0; at < frames; at += k_block) {
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), k_block, block.begin());
            benchmark::DoNotOptimize(bank.process(block));
        }
        // Once a switch has ended, the blocks no longer show the cost of two models, so the run is
        // marked as failed instead of giving a figure that is too low.
        if (!bank.switching()) state.SkipWithError("the switch ended");
    }
    state.counters["outputs_per_iteration"] = static_cast<double>(frames);
}

// Supplies the members the adapter is instantiated with but does no audio work, which leaves the
// adapter's own cost as what is timed.
struct PassThrough {
    void process_native_rate_in_place(std::span<float>) noexcept {}
    void reset() noexcept {}
    // There is no state to transfer, so the copy can report success at once.
    orvel_core::StateCopy copy_processing_state_from(const PassThrough&) noexcept {
        return orvel_core::StateCopy::Copied;
    }
    // Fixed whatever the host rate is: in the 44100 case the two rates differ, in the 48000 case
    // they are equal.
    double native_rate_hz() const noexcept { return 48000.0; }
};

void adapter_only(benchmark::State& state, std::uint32_t rate) {
    const auto audio = *orvel_core::AudioSpec::create(rate, k_block, 1);
    auto adapter = *orvel_resample::PreparedMonoModelRateAdapter<PassThrough>::prepare(audio, PassThrough{});
    const std::vector<float> input = guitar_like(rate, rate);
    std::vector<float> block(k_block);
    for (auto _ : state) {
        for (std::size_t at = 0; at + k_block <= input.size(); at += k_block) {
            // The adapter overwrites its block, so each call gets a fresh copy and the input stays
            // the same for later iterations.
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), k_block, block.begin());
            benchmark::DoNotOptimize(adapter.process_in_place(block));
        }
    }
    state.counters["outputs_per_iteration"] = static_cast<double>(input.size() / k_block * k_block);
}

struct Case {
    const char* name;
    void (*run)(benchmark::State&, std::uint32_t);
};
constexpr Case k_cases[] = {
    {"bank_steady", bank_steady}, {"bank_switching", bank_switching}, {"adapter_only", adapter_only}};
constexpr int k_rates[] = {44100, 48000};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const Case& c : k_cases) {
        for (const int rate : k_rates) {
            // The name, such as bank_steady_44100, is also the key under which the report below
            // looks up the result, so both places must build it in the same way.
            benchmark::RegisterBenchmark((std::string(c.name) + "_" + std::to_string(rate)).c_str(), c.run,
                                         static_cast<std::uint32_t>(rate))
                ->Unit(benchmark::kMillisecond);
        }
    }
    bench_figures::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nCPU seconds per second of audio (blocks of %zu frames):\n", k_block);
    for (const Case& c : k_cases) {
        for (const int rate : k_rates) {
            const std::string key = std::string(c.name) + "_" + std::to_string(rate);
            const auto it = collector.figures.find(key);
            // A benchmark without a figure, for instance one excluded by a filter, gets no row;
            // the test on outputs also keeps zero out of the division below.
            if (it == collector.figures.end() || it->second.outputs <= 0) continue;
            // Outputs are frames, so dividing by the rate gives the duration: 44032 frames at
            // 44100 Hz are about 0.998 s.
            const double seconds_of_audio = it->second.outputs / rate;
            std::printf("%-15s %d Hz: %.5f\n", c.name, rate, it->second.cpu_seconds / seconds_of_audio);
        }
    }
    return 0;
}

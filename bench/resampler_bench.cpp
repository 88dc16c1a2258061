// Polyphase resampler cost for each direction, blocks of 64 and 1024 frames:
// CPU seconds per second of audio and nanoseconds per output frame, beside
// the physical anchor measured in the same run: the definition computed one
// output frame at a time, a chain of 161 dependent double-precision fused
// multiply-adds per frame. Then each direction's measured passband ripple and
// worst image or alias level, and finally
//   ratio_to_fma_chain: <ours / anchor>   (44100 -> 48000, 1024-frame blocks)

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_figures.hpp"
#include "engine/resample/fir_kernel.hpp"
#include "engine/resample/prepared_mono_resampler.hpp"
#include "engine/resample/tests/resampler_measurement.hpp"

namespace {

using orvel_resample::k_directions;
using orvel_resample::PreparedMonoResampler;

// The fixed seed gives every run the same samples, so timings compare like with like. One value
// per frame of the rate makes exactly one second.
std::vector<float> one_second_of_noise(std::uint32_t rate) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(rate);
    for (float& x : v) x = dist(gen);
    return v;
}

// main builds benchmark names from this and later finds the figures by the same text, so both uses
// must agree.
std::string direction_name(std::size_t index) {
    const auto& info = k_directions[index];
    return std::to_string(info.input_rate_hz) + "->" + std::to_string(info.output_rate_hz);
}

void BM_Resampler(benchmark::State& state) {
    const auto& info = k_directions[static_cast<std::size_t>(state.range(0))];
    const auto block = static_cast<std::size_t>(state.range(1));
    // Prepared once, outside the timed loop, for blocks of at most the size used below.
    auto r = PreparedMonoResampler::prepare(info.input_rate_hz, info.output_rate_hz, block).value();
    const auto input = one_second_of_noise(info.input_rate_hz);
    std::vector<float> out(r.max_output_frames());
    std::uint64_t outputs = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < input.size(); at += block) {
            // The last block may be short: 44100 frames in blocks of 1024 leave 68.
            const std::size_t n = std::min(block, input.size() - at);
            outputs += r.process(std::span(input).subspan(at, n), out).value();
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The count runs over all iterations, so it is averaged here; the floor of 1 avoids dividing
    // by zero.
    state.counters["outputs_per_iteration"] =
        static_cast<double>(outputs) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// The definition one frame at a time over one second of output frames.
void BM_FmaChain(benchmark::State& state) {
    const auto& info = k_directions[static_cast<std::size_t>(state.range(0))];
    const auto& table = orvel_resample::built_in_coefficient_table(info.direction);
    // The extra 400 samples let the filter's taps read past the last start position without
    // leaving the buffer.
    const auto signal = one_second_of_noise(info.input_rate_hz + 400);
    const std::size_t frames = info.output_rate_hz;
    std::vector<std::uint32_t> starts(frames), rows(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        // Output frame k sits k * step / phases input frames along: the quotient is the first
        // input sample, the remainder the coefficient row. With step 147 and phases 160, k = 2
        // gives 294, so start 1 and row 134. The positions are worked out before timing, leaving
        // only the sums in the loop.
        const std::uint64_t advanced = std::uint64_t{k} * info.step;
        rows[k] = static_cast<std::uint32_t>(advanced % info.phases);
        starts[k] = static_cast<std::uint32_t>(advanced / info.phases);
    }
    std::vector<double> sums(frames);
    for (auto _ : state) {
        orvel_resample::fir_sums_sequential(table.taps.data(), signal.data(), starts.data(), rows.data(), frames,
                                            sums.data());
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["outputs_per_iteration"] = static_cast<double>(frames);
}

// Resamples pure tones in each direction and keeps the largest deviation from the input amplitude,
// as ripple, and the strongest component away from the tone.
void print_quality() {
    using namespace resampler_measurement;
    std::printf("\n%-13s %22s %24s\n", "direction", "passband ripple (dB)", "worst image/alias (dB)");
    for (std::size_t d = 0; d < k_directions.size(); ++d) {
        const auto& info = k_directions[d];
        if (info.identity) continue;
        double ripple = 0.0;
        // Low enough that the first measured level replaces it.
        double worst = -400.0;
        // Steps of a quarter from 20 Hz end near 16156 Hz, since the next would pass 20000; the
        // loop after this one adds the top of the band.
        for (double f = 20.0; f <= 20000.0; f *= 1.25) {
            const auto y = resampled_tone(info.direction, f);
            ripple =
                std::max(ripple, std::fabs(20.0 * std::log10(tone_amplitude(y, f, info.output_rate_hz) / k_amplitude)));
            worst = std::max(worst, worst_other_component_db(y, info.output_rate_hz, f));
        }
        for (double f : {19000.0, 20000.0}) {
            const auto y = resampled_tone(info.direction, f);
            ripple =
                std::max(ripple, std::fabs(20.0 * std::log10(tone_amplitude(y, f, info.output_rate_hz) / k_amplitude)));
            worst = std::max(worst, worst_other_component_db(y, info.output_rate_hz, f));
        }
        // For an output of 48000 this needs an input above 72000, which can hold a 30000 Hz tone
        // while the output, ending at 24000, cannot. Whatever comes out is then alias, and the
        // frequency of -1e9 matches no component, so nothing is left out of the search.
        if (info.input_rate_hz > info.output_rate_hz * 1.5) {
            const auto y = resampled_tone(info.direction, 30000.0);
            worst = std::max(worst, worst_other_component_db(y, info.output_rate_hz, -1e9));
        }
        std::printf("%-13s %22.6f %24.1f\n", direction_name(d).c_str(), ripple, worst);
    }
}

}  // namespace

// Registers the benchmarks, runs them into the collector, then derives the table from the
// collected figures. Registration comes before the run, because only registered benchmarks are
// run.
int main(int argc, char** argv) {
    for (std::size_t d = 0; d < k_directions.size(); ++d) {
        for (int block : {64, 1024}) {
            benchmark::RegisterBenchmark(("resampler/" + direction_name(d) + "/" + std::to_string(block)).c_str(),
                                         BM_Resampler)
                ->Args({static_cast<std::int64_t>(d), block})
                ->Unit(benchmark::kMillisecond);
        }
        // Identity directions get no anchor, so their rows show 0 for it and for the ratio.
        if (!k_directions[d].identity) {
            benchmark::RegisterBenchmark(("fma_chain/" + direction_name(d)).c_str(), BM_FmaChain)
                ->Arg(static_cast<std::int64_t>(d))
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    bench_figures::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n%-13s %6s %16s %14s %18s %10s\n", "direction", "block", "cpu_s_per_s", "ns_per_output",
                "anchor_ns_per_out", "ratio");
    double headline = 0.0;
    for (std::size_t d = 0; d < k_directions.size(); ++d) {
        const auto anchor = collector.figures.find("fma_chain/" + direction_name(d));
        for (int block : {64, 1024}) {
            const auto it = collector.figures.find("resampler/" + direction_name(d) + "/" + std::to_string(block));
            // A benchmark filtered out on the command line has no figures, and its row is dropped.
            if (it == collector.figures.end()) continue;
            // One iteration is one second of audio, so 0.0012 CPU seconds over 48000 outputs is 25
            // ns each.
            const double ns = it->second.cpu_seconds * 1e9 / std::max(1.0, it->second.outputs);
            double anchor_ns = 0.0;
            if (anchor != collector.figures.end()) {
                anchor_ns = anchor->second.cpu_seconds * 1e9 / std::max(1.0, anchor->second.outputs);
            }
            const double ratio = anchor_ns > 0 ? ns / anchor_ns : 0.0;
            std::printf("%-13s %6d %16.6f %14.2f %18.2f %10.3f\n", direction_name(d).c_str(), block,
                        it->second.cpu_seconds, ns, anchor_ns, ratio);
            // The closing line reports the first direction at 1024 frames, and stays 0 if that
            // pair or its anchor did not run.
            if (d == 0 && block == 1024) headline = ratio;
        }
    }
    print_quality();
    std::printf("ratio_to_fma_chain: %.3f\n", headline);
    return 0;
}

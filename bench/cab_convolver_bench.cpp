// Cabinet convolver cost beside zita-convolver on the same material in the
// same run. Ours: PreparedMonoCabConvolver with partitions of P frames fed in
// host blocks of 64 and 512. Theirs: zita-convolver with one uniform level
// (quantum = minimum = maximum partition = P), which it runs in the calling
// thread (checked: the process's thread count is printed before and after it
// starts). Both have a latency of P frames. Figures: CPU seconds per second
// of audio, their ratio, and at the end
//   ratio_to_zita: <ours / theirs>   (200 ms response at 48 kHz, P = 128)
// Also the time to prepare factory cabinet bank 6 at 96 kHz (control thread).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <zita-convolver.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_figures.hpp"
#include "engine/brisko_full/cab_preparation.hpp"
#include "engine/cab_dsp/prepared_mono_cab_convolver.hpp"

namespace {

struct Case {
    std::string name;
    std::uint32_t rate;
    // Length of the impulse response at the case's own rate: 9600 frames at 48 kHz are 200 ms,
    // 96000 at 96 kHz are one second.
    std::size_t response_frames;
    std::size_t partition;
};

// Built once and then constant. Benchmarks receive an index into this list as their first
// argument, so registration and lookup depend on the same order.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"200ms@48k/P64", 48000, 9600, 64},
        {"200ms@48k/P128", 48000, 9600, 128},
        {"200ms@48k/P512", 48000, 9600, 512},
        {"1s@96k/P128", 96000, 96000, 128},
    };
    return all;
}

// Uniform noise with a peak of 0.05 under an exponential decay. The time constant is 50 ms, 2400
// frames at 48 kHz, so a response of 9600 frames falls by a factor of e^4, about 55, by its end.
// Equal seeds and sizes give equal noise, which is how both convolvers get the same response and
// the same starting input.
std::vector<float> decaying_noise(std::size_t n, std::uint32_t rate, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    const double tau = 0.05 * rate;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = dist(gen) * static_cast<float>(0.05 * std::exp(-static_cast<double>(i) / tau));
    return v;
}

// Linux lists each thread of the process as an entry in this directory. Entries that begin with a
// dot are the directory links and are not counted; if the directory can't be opened the result is
// 0.
int thread_count() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

void BM_Ours(benchmark::State& state) {
    const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
    const auto block = static_cast<std::size_t>(state.range(1));
    const auto h = decaying_noise(c.response_frames, c.rate, 1);
    const auto spec = *orvel_core::AudioSpec::create(c.rate, 1024, 1);
    auto conv = orvel_cab_dsp::PreparedMonoCabConvolver::prepare(spec, c.partition, h).value();
    auto input = decaying_noise(c.rate, c.rate, 2);  // one second
    for (auto _ : state) {
        for (std::size_t at = 0; at + block <= input.size(); at += block) {
            (void)conv.process_in_place(std::span(input).subspan(at, block));
        }
        benchmark::DoNotOptimize(input.data());
    }
}

// Written by each run of BM_Zita and printed by main after all runs, so they hold the counts of
// the last one, or 0 if none got that far.
int threads_before_zita = 0, threads_with_zita = 0;

void BM_Zita(benchmark::State& state) {
    const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
    auto h = decaying_noise(c.response_frames, c.rate, 1);
    const auto input = decaying_noise(c.rate, c.rate, 2);
    Convproc conv;
    const auto p = static_cast<std::uint32_t>(c.partition);
    // Both calls return 0 on success. The short circuit keeps the response from being loaded into
    // an engine whose configuration failed.
    if (conv.configure(1, 1, static_cast<std::uint32_t>(h.size()), p, p, p, 0.0f) != 0 ||
        conv.impdata_create(0, 0, 1, h.data(), 0, static_cast<std::int32_t>(h.size())) != 0) {
        state.SkipWithError("zita-convolver configuration failed");
        return;
    }
    // Counted directly around start_process, so a difference can be put down to that call.
    threads_before_zita = thread_count();
    conv.start_process(0, 0);
    threads_with_zita = thread_count();
    for (auto _ : state) {
        // One process call consumes exactly one quantum of p frames, so the host block equals the
        // partition here and the case needs no separate block size.
        for (std::size_t at = 0; at + p <= input.size(); at += p) {
            std::copy_n(input.data() + at, p, conv.inpdata(0));
            conv.process(false);
            benchmark::DoNotOptimize(conv.outdata(0)[0]);
        }
    }
    // Processing has to stop before cleanup releases the engine's buffers.
    conv.stop_process();
    conv.cleanup();
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t i = 0; i < cases().size(); ++i) {
        for (int block : {64, 512}) {
            // The table below builds these names again to find the results, so a change of format
            // must be made in both places.
            benchmark::RegisterBenchmark(("ours/" + cases()[i].name + "/block" + std::to_string(block)).c_str(),
                                         BM_Ours)
                ->Args({static_cast<std::int64_t>(i), block})
                ->Unit(benchmark::kMillisecond);
        }
        // Registered once per case, outside the block loop; the table sets this one figure against
        // both of our block sizes.
        benchmark::RegisterBenchmark(("zita/" + cases()[i].name).c_str(), BM_Zita)
            ->Arg(static_cast<std::int64_t>(i))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    bench_figures::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nzita-convolver threads: %d before start_process, %d after (%s)\n", threads_before_zita,
                threads_with_zita,
                threads_with_zita == threads_before_zita ? "works in the calling thread"
                                                         : "STARTED THREADS: figures undercount it");
    std::printf("%-16s %6s %14s %14s %8s %13s %13s\n", "case", "block", "ours_cpu_s/s", "zita_cpu_s/s", "ratio",
                "our_latency", "zita_latency");
    double headline = 0.0;
    for (const auto& c : cases()) {
        const double theirs = collector.cpu_seconds("zita/" + c.name);
        for (int block : {64, 512}) {
            const double ours = collector.cpu_seconds("ours/" + c.name + "/block" + std::to_string(block));
            // Above 1 means that our convolver costs more: 0.006 against 0.004 gives 1.5. Without
            // a positive figure for zita-convolver the ratio is printed as 0 instead of dividing
            // by zero.
            const double ratio = theirs > 0 ? ours / theirs : 0.0;
            // Both latency columns print the partition size from the case; neither is measured
            // here.
            std::printf("%-16s %6d %14.6f %14.6f %8.3f %13zu %13zu\n", c.name.c_str(), block, ours, theirs, ratio,
                        c.partition, c.partition);
            // Must match a name in cases() and a registered block size exactly, otherwise the
            // final ratio stays 0.
            if (c.name == "200ms@48k/P128" && block == 512) headline = ratio;
        }
    }

    const auto spec = *orvel_core::AudioSpec::create(96000, 512, 2);
    // Starts far above any real duration, so the first timing replaces it. The minimum of three
    // runs is kept because interruptions only lengthen a run: 40, 35 and 37 ms would report 35.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        // Elapsed time from a monotonic clock, unlike the CPU seconds in the table above.
        const auto start = std::chrono::steady_clock::now();
        const auto bank = orvel_brisko_full::prepare_brisko_full_factory_cab_bank(6, spec);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!bank) std::printf("factory bank 6 failed: %s\n", orvel_brisko_full::to_string(bank.error()).c_str());
        best = std::min(best, seconds);
    }
    std::printf("prepare factory bank 6 at 96 kHz (decode, resample, spectra): %.1f ms\n", best * 1e3);
    std::printf("ratio_to_zita: %.3f\n", headline);
    return 0;
}

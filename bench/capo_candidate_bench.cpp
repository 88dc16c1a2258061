// The candidate transposer on the shared stereo plucked-chord material in
// 512-frame blocks at shift -5, for each frame geometry; in the same run 24
// single capo streams of the same geometry and the live transposer. After the
// runs it prints CPU seconds per second of audio, the ratio of the bank to the
// 24 single streams, and how unevenly the work falls within a hop: with
// 64-frame blocks, the mean time of each block position within a hop, as
// max/mean (a channel's drops share one frame position, the two channels'
// positions lie half a hop apart), and per call with
// 32- and 64-frame blocks the mean, the p99.9 and the slowest call against
// the block's duration.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/cpu_figures.hpp"
#include "bench/plucked_chord.hpp"
#include "pitch/capo_candidate/prepared_transpose.hpp"
#include "pitch/capo_live/prepared_transpose.hpp"
#include "pitch/capo_stream/capo_stream.hpp"

namespace {

constexpr std::size_t k_block = 512;
constexpr std::int8_t k_shift = -5;

const quorl_bench::Signal& material(std::uint32_t rate) {
    static const quorl_bench::Signal at48 = quorl_bench::plucked_chord(48000, 4.0, 11);
    static const quorl_bench::Signal at96 = quorl_bench::plucked_chord(96000, 4.0, 11);
    return rate == 48000 ? at48 : at96;
}

struct Cursor {
    std::size_t at = 0;
    std::size_t next(std::size_t length, std::size_t block) {
        if (at + block > length) at = 0;
        const std::size_t start = at;
        at += block;
        return start;
    }
};

template <std::uint32_t rate, bool quality>
void BM_Candidate(benchmark::State& state) {
    const auto settings = capo_candidate::TransposeSpec::create(rate, k_block, quality).value();
    auto t = capo_candidate::PreparedTranspose::prepare(settings, true, k_shift);
    const auto& m = material(rate);
    std::vector<float> left(k_block), right(k_block);
    Cursor cursor;
    for (auto _ : state) {
        const std::size_t at = cursor.next(m.left.size(), k_block);
        std::copy_n(m.left.begin() + at, k_block, left.begin());
        std::copy_n(m.right.begin() + at, k_block, right.begin());
        (void)t.process_planar_in_place(left, right);
        benchmark::DoNotOptimize(left.data());
    }
}

// One capo stream of the candidate's geometry (shift -5, the left channel).
template <std::uint32_t rate, bool quality>
void BM_SingleStream(benchmark::State& state) {
    const auto settings = capo_candidate::TransposeSpec::create(rate, k_block, quality).value();
    auto config = settings.stream_config();
    config.shift = k_shift;
    auto stream = orvel_capo::PreparedCapoStream::prepare(config).value();
    const auto& m = material(rate);
    std::vector<float> out(k_block);
    Cursor cursor;
    for (auto _ : state) {
        const std::size_t at = cursor.next(m.left.size(), k_block);
        (void)stream.process(std::span<const float>(m.left).subspan(at, k_block), out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_LiveTranspose(benchmark::State& state) {
    const auto settings = capo_live::TransposeSpec::create(48000, k_block, 0).value();
    auto t = capo_live::PreparedTranspose::prepare(settings, true, k_shift);
    const auto& m = material(48000);
    std::vector<float> left(k_block), right(k_block);
    Cursor cursor;
    for (auto _ : state) {
        const std::size_t at = cursor.next(m.left.size(), k_block);
        std::copy_n(m.left.begin() + at, k_block, left.begin());
        std::copy_n(m.right.begin() + at, k_block, right.begin());
        (void)t.process_planar_in_place(left, right);
        benchmark::DoNotOptimize(left.data());
    }
}

BENCHMARK(BM_Candidate<48000, false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Candidate<48000, true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Candidate<96000, false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Candidate<96000, true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleStream<48000, false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleStream<48000, true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleStream<96000, false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleStream<96000, true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveTranspose)->Unit(benchmark::kMillisecond);

// Mean time of each 64-frame block position within a hop, over all hops of
// the material, as max/mean: about 1.3 if the frame work were spread evenly,
// about the number of positions when it all falls on one, about half that
// when it falls on two.
double block_position_ratio() {
    constexpr std::size_t small = 64;
    const auto settings = capo_candidate::TransposeSpec::create(48000, small, false).value();
    auto t = capo_candidate::PreparedTranspose::prepare(settings, true, k_shift);
    const auto& m = material(48000);
    const std::size_t positions = settings.hop_frames() / small;
    std::vector<double> seconds(positions, 0.0);
    std::vector<float> left(small), right(small);
    const std::size_t blocks = m.left.size() / small;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::copy_n(m.left.begin() + b * small, small, left.begin());
        std::copy_n(m.right.begin() + b * small, small, right.begin());
        const auto start = std::chrono::steady_clock::now();
        (void)t.process_planar_in_place(left, right);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds[b % positions] += took.count();
    }
    double total = 0.0;
    double largest = 0.0;
    for (double s : seconds) {
        total += s;
        largest = std::max(largest, s);
    }
    return largest / (total / static_cast<double>(positions));
}

// Per-call cost with small host blocks: each channel's frame work of a hop
// falls on one call in H / block. The material runs `passes` times from a fresh reset and
// each call keeps its fastest pass (the same work every pass), so the figures
// show the work's own spread rather than the machine's interruptions; the
// slowest single timing of any pass is kept as well.
struct CallSpread {
    double mean = 0.0;
    double p999 = 0.0;
    double slowest = 0.0;       // of the fastest passes
    double slowest_once = 0.0;  // any pass
    double budget = 0.0;        // the block's duration
};

CallSpread call_spread(std::uint32_t rate, std::size_t block) {
    constexpr std::size_t passes = 5;
    const auto settings = capo_candidate::TransposeSpec::create(rate, block, false).value();
    auto t = capo_candidate::PreparedTranspose::prepare(settings, true, k_shift);
    const auto& m = material(rate);
    const std::size_t calls = m.left.size() / block;
    std::vector<double> fastest(calls, 1e30);
    std::vector<float> left(block), right(block);
    CallSpread spread;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        t.reset();
        for (std::size_t c = 0; c < calls; ++c) {
            std::copy_n(m.left.begin() + c * block, block, left.begin());
            std::copy_n(m.right.begin() + c * block, block, right.begin());
            const auto start = std::chrono::steady_clock::now();
            (void)t.process_planar_in_place(left, right);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            benchmark::DoNotOptimize(left.data());
            fastest[c] = std::min(fastest[c], took.count());
            spread.slowest_once = std::max(spread.slowest_once, took.count());
        }
    }
    for (double s : fastest) spread.mean += s;
    spread.mean /= static_cast<double>(calls);
    std::sort(fastest.begin(), fastest.end());
    spread.p999 = fastest[std::min(calls - 1, calls * 999 / 1000)];
    spread.slowest = fastest.back();
    spread.budget = static_cast<double>(block) / static_cast<double>(rate);
    return spread;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_figures::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    auto figure = [&](const std::string& name, double rate) {
        return collector.cpu_seconds(name) / (static_cast<double>(k_block) / rate);
    };
    std::printf("\nCPU seconds per second of audio (stereo plucked chord, 512-frame blocks, shift -5):\n");
    struct Row {
        const char* label;
        const char* suffix;
        double rate;
    };
    const Row rows[] = {{"48 kHz, N 2048", "<48000, false>", 48000},
                        {"48 kHz, N 4096 (quality)", "<48000, true>", 48000},
                        {"96 kHz, N 4096", "<96000, false>", 96000},
                        {"96 kHz, N 8192 (quality)", "<96000, true>", 96000}};
    for (const Row& r : rows) {
        const double bank = figure(std::string("BM_Candidate") + r.suffix, r.rate);
        const double singles = 24.0 * figure(std::string("BM_SingleStream") + r.suffix, r.rate);
        std::printf("  candidate %-26s %.4f   24 single streams %.4f   ratio %.3f\n", r.label, bank, singles,
                    singles > 0 ? bank / singles : 0.0);
    }
    std::printf("  live transposer capo_live, 48 kHz   %.4f\n", figure("BM_LiveTranspose", 48000));
    std::printf("  frame work per block position (64-frame blocks, max/mean over the 8 positions of a hop): %.2f\n",
                block_position_ratio());
    std::printf("Per call with small blocks (stereo, shift -5, each call's fastest of 5 passes):\n");
    for (const std::uint32_t rate : {48000u, 96000u}) {
        for (const std::size_t block : {32u, 64u}) {
            const CallSpread s = call_spread(rate, block);
            std::printf(
                "  %2u kHz, %2zu-frame blocks: mean %7.1f us, p99.9 %7.1f us (p99.9/mean %5.1f), slowest %7.1f us = "
                "%5.1f%% of the %5.1f us block (slowest of any pass %5.1f%%)\n",
                rate / 1000, block, 1e6 * s.mean, 1e6 * s.p999, s.p999 / s.mean, 1e6 * s.slowest,
                100.0 * s.slowest / s.budget, 1e6 * s.budget, 100.0 * s.slowest_once / s.budget);
        }
    }
    return 0;
}

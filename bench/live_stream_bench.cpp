// One mono live stream on guitar-like material (a plucked, decaying harmonic
// tone with a little noise): CPU seconds per second of audio, and the largest
// single block so that the amortised schedule's per-block bound shows.
// --only=step_times prints instead where the time of the slowest small host
// calls goes: per frame step, its mean time and its time in the heaviest
// frames, and the steps that run in the slowest 32-frame calls (the two
// channels of a true-stereo transposer taking turns as the plug-in runs them).

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bench/plucked_chord.hpp"
#include "bench/sawtooth_chords.hpp"
#include "pitch/live_stream/experimental_live_stream.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"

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

// ---------------------------------------------------------------------------
// Step times

using experimental_live::FrameStep;
using Access = experimental_live::testing::LiveStreamAccess;
using Schedule = experimental_live::LiveSchedule;

constexpr std::size_t k_step_kinds = static_cast<std::size_t>(FrameStep::Finished) + 1;
constexpr const char* k_step_names[k_step_kinds] = {
    "idle",       "analysis",      "peaks", "phases", "fit",         "fit columns", "fit stages",
    "recent fit", "recent stages", "model", "move",   "resynthesis", "overlap-add", "finished"};
constexpr double k_step_seconds = 10.0;
constexpr int k_step_passes = 5;
constexpr std::size_t k_step_call_frames = 32;

// Per sample of one channel: its time (least over the passes) and the step
// that ran in it (Idle when none did; the first when several did).
struct ChannelSteps {
    std::vector<double> seconds;
    std::vector<FrameStep> step;
    std::vector<Schedule::Step> scheduled;  // the schedule's step it ran
};

// The fit's stages apart, as the schedule names them: each Gauss-Newton
// step's columns (all its groups) and its solve, then the checks.
constexpr std::size_t k_first_fit_stage = static_cast<std::size_t>(Schedule::Step::Columns0);
constexpr std::size_t k_fit_stage_kinds = static_cast<std::size_t>(Schedule::Step::FitChecks) + 1 - k_first_fit_stage;
std::size_t fit_stage_kind(Schedule::Step step) { return static_cast<std::size_t>(step) - k_first_fit_stage; }
Schedule::Step fit_stage(std::size_t kind) { return static_cast<Schedule::Step>(k_first_fit_stage + kind); }

// The two streams of a true-stereo transposer (the right one staggered), fed
// one sample per call and taking turns every 32 samples as the plug-in's
// transposer runs them in 32-frame host calls: the right stream then reads
// the window tables the two share right after the left one.
std::array<ChannelSteps, 2> time_steps(std::uint32_t rate, const quorl_bench::Signal& in) {
    std::array<ChannelSteps, 2> channels;
    std::vector<experimental_live::ExperimentalLiveStream> streams;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        auto config = experimental_live::ExperimentalLiveConfig::create(rate, k_step_call_frames, -5).value();
        config.set_amortize_frame_work(true);
        config.set_staggered(ch == 1);
        streams.push_back(experimental_live::ExperimentalLiveStream::prepare(config).value());
        ChannelSteps& out = channels[ch];
        out.seconds.assign(in.left.size(), 1e300);
        out.step.assign(in.left.size(), FrameStep::Idle);
        out.scheduled.assign(in.left.size(), Schedule::Step::End);
    }
    for (int pass = 0; pass < k_step_passes; ++pass) {
        for (auto& stream : streams) stream.reset();
        float y = 0.0f;
        for (std::size_t call = 0; call + k_step_call_frames <= in.left.size(); call += k_step_call_frames) {
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const std::vector<float>& samples = ch == 0 ? in.left : in.right;
                experimental_live::ExperimentalLiveStream& stream = streams[ch];
                ChannelSteps& out = channels[ch];
                for (std::size_t i = call; i < call + k_step_call_frames; ++i) {
                    const FrameStep before = Access::frame_step(stream);
                    const std::uint64_t progress = Access::progress(stream);
                    const Schedule::Step scheduled = Access::schedule_step(stream);
                    const auto start = std::chrono::steady_clock::now();
                    (void)stream.process({&samples[i], 1}, {&y, 1});
                    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                    benchmark::DoNotOptimize(y);
                    out.seconds[i] = std::min(out.seconds[i], took.count());
                    const bool ran = Access::frame_step(stream) != before || Access::progress(stream) != progress;
                    if (ran && Access::samples_since_frame(stream) != 0) {
                        out.step[i] = before;
                        out.scheduled[i] = scheduled;
                    }
                }
            }
        }
    }
    return channels;
}

void print_step_times(const char* material, std::uint32_t rate, const quorl_bench::Signal& in) {
    const std::array<ChannelSteps, 2> channels = time_steps(rate, in);
    const std::size_t hop = rate >= 88200 ? 256 : 128;
    const std::size_t samples = channels[0].seconds.size();
    const std::size_t hops = samples / hop;

    // Per channel and hop: the time of each step and the whole.
    struct Frame {
        std::array<double, k_step_kinds> step{};
        std::array<double, k_fit_stage_kinds> fit_stage{};
        double total = 0.0;
    };
    std::vector<Frame> frames;
    for (const ChannelSteps& c : channels) {
        for (std::size_t h = 1; h < hops; ++h) {
            Frame f;
            for (std::size_t i = h * hop; i < (h + 1) * hop; ++i) {
                f.step[static_cast<std::size_t>(c.step[i])] += c.seconds[i];
                if (c.step[i] == FrameStep::FitColumns || c.step[i] == FrameStep::FitStages)
                    f.fit_stage[fit_stage_kind(c.scheduled[i])] += c.seconds[i];
                f.total += c.seconds[i];
            }
            frames.push_back(f);
        }
    }
    std::vector<Frame> heavy = frames;
    std::sort(heavy.begin(), heavy.end(), [](const Frame& a, const Frame& b) { return a.total > b.total; });
    heavy.resize(std::max<std::size_t>(1, heavy.size() / 100));
    auto mean_of = [](const std::vector<Frame>& set, std::size_t k) {
        double sum = 0.0;
        for (const Frame& f : set) sum += k == k_step_kinds ? f.total : f.step[k];
        return sum / static_cast<double>(set.size());
    };
    std::printf("\n%s %u Hz: frame mean %.1f us, heaviest 1 %% %.1f us; per step mean / heaviest us (units of %u)\n",
                material, rate, 1e6 * mean_of(frames, k_step_kinds), 1e6 * mean_of(heavy, k_step_kinds),
                static_cast<unsigned>(Schedule::frame_units()));
    const double heavy_total = mean_of(heavy, k_step_kinds);
    const double frame_units = static_cast<double>(Schedule::frame_units());
    for (std::size_t k = 0; k < k_step_kinds; ++k) {
        const double m = mean_of(frames, k), h = mean_of(heavy, k);
        if (h == 0.0 && m == 0.0) continue;
        std::printf("  %-14s %7.1f %7.1f (%5.1f)\n", k_step_names[k], 1e6 * m, 1e6 * h, frame_units * h / heavy_total);
    }
    for (std::size_t k = 0; k < k_fit_stage_kinds; ++k) {
        double m = 0.0, h = 0.0;
        for (const Frame& f : frames) m += f.fit_stage[k];
        for (const Frame& f : heavy) h += f.fit_stage[k];
        m /= static_cast<double>(frames.size());
        h /= static_cast<double>(heavy.size());
        std::printf("    fit %-10s %7.1f %7.1f (%5.1f)\n", Schedule::name_of(fit_stage(k)), 1e6 * m, 1e6 * h,
                    frame_units * h / heavy_total);
    }

    // The 32-frame calls of both channels, and the steps in the slowest 0.1 %.
    struct Call {
        std::size_t first = 0;
        double total = 0.0;
    };
    std::vector<Call> calls;
    double sum = 0.0;
    for (std::size_t first = hop; first + k_step_call_frames <= samples; first += k_step_call_frames) {
        Call call{first, 0.0};
        for (const ChannelSteps& c : channels)
            for (std::size_t i = first; i < first + k_step_call_frames; ++i) call.total += c.seconds[i];
        sum += call.total;
        calls.push_back(call);
    }
    const double mean = sum / static_cast<double>(calls.size());
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.total > b.total; });
    const std::size_t slow = std::max<std::size_t>(1, calls.size() / 1000);
    std::printf("  32-frame calls: mean %.1f us, p99.9 %.2f x mean; the slowest %zu (us per channel and step):\n",
                1e6 * mean, calls[slow - 1].total / mean, slow);
    for (std::size_t j = 0; j < std::min<std::size_t>(slow, 8); ++j) {
        const Call& call = calls[j];
        std::printf("    %.2f x at hop sample %3zu:", call.total / mean, call.first % hop);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            std::printf(" %s", ch == 0 ? "L" : "| R");
            const ChannelSteps& c = channels[ch];
            for (std::size_t i = call.first; i < call.first + k_step_call_frames; ++i) {
                if (c.step[i] == FrameStep::Idle) continue;
                std::printf(" %s %.0f", k_step_names[static_cast<std::size_t>(c.step[i])], 1e6 * c.seconds[i]);
            }
        }
        std::printf("\n");
    }
}

// The plug-in runs its streams with denormals flushed to zero (flush-to-zero
// and denormals-are-zero); so do the step times.
void print_all_step_times() {
    const unsigned control = _mm_getcsr();
    _mm_setcsr(control | 0x8040u);
    constexpr std::uint32_t k_seed = 20240611;
    for (std::uint32_t rate : {48000u, 96000u}) {
        print_step_times("plucked", rate, quorl_bench::plucked_chord(rate, k_step_seconds, k_seed));
        print_step_times("sawtooth", rate, quorl_bench::sawtooth_chords(rate, k_step_seconds));
    }
    _mm_setcsr(control);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 && std::string(argv[argc - 1]) == "--only=step_times") {
        print_all_step_times();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

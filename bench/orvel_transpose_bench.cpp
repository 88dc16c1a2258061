// CPU seconds per second of audio of orvel_transpose::PreparedTranspose on the
// synthesised plucked chord (true stereo; 44.1, 48 and 96 kHz; quality 0 and
// 1; shift -5 steady, and with a shift change every 250 ms so that four
// vocoders run during each change), of the pass-through, and of Rubber Band's
// real-time faster engine on the same material at 48 kHz lowered by 5
// semitones. It also prints the level dip of an engine change on a steady
// tone (48 kHz, quality 0 and 1). The last line of the output is
//   ratio_to_rubberband_r2: <ours/theirs>
// for a script to read.

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bench/plucked_chord.hpp"
#include "bench/rubberband_runner.hpp"
#include "pitch/transpose/prepared_transpose.hpp"

namespace {

using orvel_transpose::PreparedTranspose;
using orvel_transpose::TransposeSpec;

// Times whole passes over one fixed signal in process CPU seconds and turns them into CPU cost per
// second of audio. register_all sets up named cases; each builds a runner, run_passes sums what
// its pass() returns, and record stores the quotient in the map behind figures(), which main
// prints once the benchmark library is done. The engine change dip and the closing comparison are
// separate runs made by main, so they do not depend on which benchmarks were selected.
// Registration must precede RunSpecifiedBenchmarks, and the ratio must stay the last line printed.
constexpr double k_seconds = 10.0;
constexpr std::size_t k_host_block = 512;
constexpr std::uint32_t k_seed = 20240611;

using quorl_bench::Signal;

// Synthesises the chord once per rate and hands out a reference into the cache. A std::map never
// moves its nodes, so a reference held by a Runner stays valid when another rate is added later.
// There is no lock, so calls must come from one thread.
const Signal& material(std::uint32_t rate) {
    static std::map<std::uint32_t, Signal> cache;
    auto it = cache.find(rate);
    if (it == cache.end()) it = cache.emplace(rate, quorl_bench::plucked_chord(rate, k_seconds, k_seed)).first;
    return it->second;
}

using quorl_bench::process_cpu_seconds;

// Results by case name; the map's ordering makes main's table come out sorted by name, whatever
// order the cases ran in.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> all;
    return all;
}

// The library may call a case several times while it settles on an iteration count; each call
// overwrites the entry, so the last run is the one kept. Three passes that took 0.6 s of CPU give
// 0.6 / (3 * 10) = 0.02. passes must not be zero.
void record(benchmark::State& state, const std::string& name, double cpu_seconds, std::uint64_t passes) {
    const double per_audio_second = cpu_seconds / (static_cast<double>(passes) * k_seconds);
    figures()[name] = per_audio_second;
    state.counters["cpu_s_per_audio_s"] = per_audio_second;
    state.SetLabel(name);
}

enum class Mode { Steady, Changing, PassThrough };

// One pass over the whole material as a host drives it: blocks copied in,
// processed in place; in Changing mode the shift alternates -5/-7 every 250 ms.
class Runner {
public:
    // The initialisers rely on member order: spec_ has to be declared before transpose_ and pass_,
    // which are prepared from it. Both processors are built whatever the mode is, and pass() picks
    // one. Synthesis and preparation happen here, outside the timed part.
    Runner(std::uint32_t rate, std::uint8_t quality, Mode mode)
        : mode_(mode),
          in_(material(rate)),
          spec_(TransposeSpec::create(rate, 4096, quality).value()),
          transpose_(PreparedTranspose::prepare(spec_, true, -5)),
          pass_(PreparedTranspose::prepare_permanently_disabled(spec_)),
          left_(k_host_block),
          right_(k_host_block) {}

    double pass() {
        // Both resets come before the clock starts, so their cost is not counted.
        transpose_.reset();
        pass_.reset();
        // A quarter of a second in frames: 12000 at 48 kHz.
        const std::size_t change_period = spec_.sample_rate_hz() / 4;
        std::size_t next_change = change_period;
        bool low = false;
        const double start = process_cpu_seconds();
        for (std::size_t pos = 0; pos < in_.left.size(); pos += k_host_block) {
            const std::size_t n = std::min(k_host_block, in_.left.size() - pos);
            // Processing overwrites its buffers, so each block is copied out of the shared
            // material, which must stay intact for later passes. The copies are inside the timed
            // span.
            std::copy_n(in_.left.begin() + pos, n, left_.begin());
            std::copy_n(in_.right.begin() + pos, n, right_.begin());
            // Changes fall on block starts: at 48 kHz the one due at frame 12000 happens at 12288,
            // the next multiple of 512. next_change advances by the period and not from pos, so
            // this rounding does not add up.
            if (mode_ == Mode::Changing && pos >= next_change) {
                low = !low;
                transpose_.set_shift(low ? -7 : -5);
                next_change += change_period;
            }
            // The last block can be short: 480000 frames at 48 kHz leave 256 after 937 full
            // blocks.
            const std::span<float> l = std::span(left_).first(n), r = std::span(right_).first(n);
            auto result = mode_ == Mode::PassThrough ? pass_.process_planar_in_place(l, r)
                                                     : transpose_.process_planar_in_place(l, r);
            benchmark::DoNotOptimize(result);
            benchmark::DoNotOptimize(left_.data());
            benchmark::DoNotOptimize(right_.data());
        }
        return process_cpu_seconds() - start;
    }

    std::uint64_t latency_frames() const { return spec_.analysis_frames(); }

private:
    Mode mode_;
    // Refers to the cached signal in material(), which lives until the program ends.
    const Signal& in_;
    TransposeSpec spec_;
    PreparedTranspose transpose_;
    orvel_transpose::PreparedPermanentlyDisabledTranspose pass_;
    std::vector<float> left_, right_;
};

// Rubber Band's real-time faster engine, true stereo at 48 kHz, -5 semitones.
class RubberBandRunner : public quorl_bench::RubberBandRunner {
public:
    // Same material, shift and block size as the steady 48 kHz Runner, so that main's ratio
    // compares like with like.
    RubberBandRunner()
        : quorl_bench::RubberBandRunner(material(48000), 48000, -5, RubberBand::RubberBandStretcher::OptionEngineFaster,
                                        k_host_block) {}
};

// Works with any runner whose pass() returns CPU seconds. Only those returned seconds reach
// record, so loop overhead and the runner's construction stay out of the figure.
template <typename R>
void run_passes(benchmark::State& state, R& runner, const std::string& name) {
    double cpu = 0.0;
    std::uint64_t passes = 0;
    for (auto _ : state) {
        cpu += runner.pass();
        ++passes;
    }
    record(state, name, cpu, passes);
}

const char* mode_name(Mode m) {
    switch (m) {
        case Mode::Steady: return "steady";
        case Mode::Changing: return "changing";
        case Mode::PassThrough: return "pass_through";
    }
    return "?";
}

void register_all() {
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (int quality : {0, 1}) {
            for (Mode mode : {Mode::Steady, Mode::Changing}) {
                const std::string name =
                    std::string(mode_name(mode)) + "/" + std::to_string(rate) + "/q" + std::to_string(quality) + "/-5";
                // The lambda captures by value because it runs after register_all has returned and
                // the loop variables are gone.
                benchmark::RegisterBenchmark(("BM_OrvelTranspose/" + name).c_str(),
                                             [=](benchmark::State& s) {
                                                 Runner r(rate, static_cast<std::uint8_t>(quality), mode);
                                                 run_passes(s, r, name);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5);
            }
        }
    }
    benchmark::RegisterBenchmark("BM_OrvelTranspose/pass_through/48000/q0",
                                 [](benchmark::State& s) {
                                     Runner r(48000, 0, Mode::PassThrough);
                                     run_passes(s, r, "pass_through/48000/q0");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_RubberBandR2/true_stereo/48000/-5",
                                 [](benchmark::State& s) {
                                     RubberBandRunner r;
                                     run_passes(s, r, "rubberband_r2/48000/-5");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
}

// The level dip of an engine change (-5 -> -7) on stationary white noise:
// the 10 ms power envelope, averaged over 8 noise seeds, at its deepest
// during the change, relative to the lower of the steady levels before and
// after it, in dB. (A steady tone would measure the beating of the two
// engines' neighbouring pitches instead.)
double engine_change_dip_db(std::uint8_t quality) {
    constexpr std::uint32_t rate = 48000;
    constexpr int k_trials = 8;
    const TransposeSpec spec = TransposeSpec::create(rate, 4096, quality).value();
    const std::size_t frames = 2 * rate;
    // Being a multiple of 256, 48128 is hit exactly by the pos == change_at test below; any other
    // value would mean no change at all.
    const std::size_t change_at = 188 * 256;  // a block boundary about 1 s in
    const std::size_t window = rate / 100;
    std::vector<double> envelope(frames / window, 0.0);
    // Seeded once, outside the trial loop: the generator runs on, so each trial gets different
    // noise.
    std::uint32_t noise = 12345;
    for (int trial = 0; trial < k_trials; ++trial) {
        PreparedTranspose t = PreparedTranspose::prepare(spec, true, -5);
        std::vector<float> left(frames), right(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^23, less 1, lie in [-1, 1); the samples therefore lie
            // in [-0.25, 0.25).
            left[i] = right[i] = 0.25f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
        }
        for (std::size_t pos = 0; pos < frames; pos += 256) {
            if (pos == change_at) t.set_shift(-7);
            const std::size_t n = std::min<std::size_t>(256, frames - pos);
            (void)t.process_planar_in_place({left.data() + pos, n}, {right.data() + pos, n});
        }
        // Sums the left channel's energy per 480-frame window over all trials. The sums are never
        // normalised, since the common factor cancels when two levels in dB are subtracted.
        for (std::size_t w = 0; w < envelope.size(); ++w) {
            for (std::size_t i = w * window; i < (w + 1) * window; ++i)
                envelope[w] += static_cast<double>(left[i]) * left[i];
        }
    }
    // Averages power first and takes the logarithm afterwards, giving the level of the mean power.
    auto steady = [&](std::size_t from_window, std::size_t count) {
        double sum = 0.0;
        for (std::size_t w = from_window; w < from_window + count; ++w) sum += envelope[w];
        return 10.0 * std::log10(sum / static_cast<double>(count));
    };
    const std::size_t change_window = change_at / window;
    // With change_window 48128 / 480 = 100 and 200 windows in all, the level before comes from
    // windows 70 to 94, clear of the change, and the level after from 170 to 199.
    const double reference = std::min(steady(change_window - 30, 25), steady(envelope.size() - 30, 30));
    // Starting from 0 means the result is never positive: 0 says that no window fell below the
    // reference.
    double deepest = 0.0;
    // The search runs two analysis lengths and 2000 frames past the change, rounded up by a
    // window; the loop also stops at the envelope's end.
    const std::size_t end_window = (change_at + 2 * spec.analysis_frames() + 2000) / window + 1;
    for (std::size_t w = change_window; w < end_window && w < envelope.size(); ++w) {
        deepest = std::min(deepest, 10.0 * std::log10(envelope[w]) - reference);
    }
    return deepest;
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags it knows, so whatever is left over is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nCPU seconds per second of audio (%.0f s of plucked chord, true stereo, %zu-frame host blocks)\n",
                k_seconds, k_host_block);
    for (const auto& [name, value] : figures()) std::printf("  %-40s %.6f\n", name.c_str(), value);

    for (std::uint8_t quality : {std::uint8_t{0}, std::uint8_t{1}}) {
        std::printf("engine change dip, 48000 Hz, quality %d: %.2f dB\n", quality, engine_change_dip_db(quality));
    }

    // The two engines take turns so that slow drift in the machine's speed touches both, and each
    // keeps its least time, the pass least disturbed by other load.
    constexpr int k_rounds = 7;
    Runner ours(48000, 0, Mode::Steady);
    RubberBandRunner theirs;
    double ours_best = 1e300, theirs_best = 1e300;
    for (int round = 0; round < k_rounds; ++round) {
        ours_best = std::min(ours_best, ours.pass() / k_seconds);
        theirs_best = std::min(theirs_best, theirs.pass() / k_seconds);
    }
    std::printf("true stereo, 48000 Hz, quality 0, -5 semitones, best of %d alternating passes:\n", k_rounds);
    std::printf("  orvel_transpose  %.6f CPU s per audio s, latency %llu frames\n", ours_best,
                static_cast<unsigned long long>(ours.latency_frames()));
    std::printf("  rubberband R2    %.6f CPU s per audio s, latency %zu frames\n", theirs_best,
                theirs.latency_frames());
    // Below 1 means orvel_transpose used less CPU time than Rubber Band.
    std::printf("ratio_to_rubberband_r2: %.4f\n", ours_best / theirs_best);
    return 0;
}

// CPU seconds per second of audio of capo_live::PreparedTranspose on a
// synthesised six-string plucked chord (mono, identical stereo, true stereo;
// 44.1, 48 and 96 kHz; shifts 0, -5 and -12), and of Rubber Band's real-time
// finer engine on the same true-stereo material at 48 kHz lowered by 5
// semitones, once per kernel level the processor offers (each in a child
// process whose kernel choice is capped through quorl_isa_cap):
//   ratio_to_rubberband_r3[baseline|avx2|avx512]: <ours/theirs>
// Then a quality figure of the shifted chord (quality_db: energy at the
// expected partials over the energy elsewhere, also by strum), the call
// times of small host buffers (32 to 128 frames at 44.1, 48 and 96 kHz, on
// the plucked chord and on six-note sawtooth chords) against each call's
// budget, and, last,
//   ratio_to_rubberband_r3: <ours/theirs at the level the plug-in runs>
// for a script to read. --only=engine (the per-case runs, with any
// --benchmark_filter), --only=quality, --only=purity, --only=small_buffers or
// --only=levels runs one section alone. The quality section ends with the
// purity of steady tones (A2, an E2-B2 power chord, E4, low E), ours and
// Rubber Band R3's from the same run:
//   purity_db[SIGNAL]: <ours> <theirs>
// Then what the shift adds to held notes, ours and R3's (see
// print_held_note_faults): the side over the mid and the mono-sum loss of a
// centred note with its own hiss per channel, the energy between the partials
// of held low chords and the line a fading offset leaves (--only=faults;
// --only=gaps the held chords alone, --only=gaps_quick those at 48 kHz
// without Rubber Band, for iterating; --only=offset the offset line alone).
// --only=leakage (never part of the full run) shows where the leakage of
// those tones lowered by 5 at 48 kHz sits (--only=leakage_rates: at 44.1 and
// 96 kHz lowered by 5 and by 1), ours and Rubber Band R3's: near which partials, how much
// in the skirts, in the frame-rate sidebands and where a partial moved by a
// neighbour's shift lands, the strongest lines, and our residual over the hop.
// --only=seeds (never part of the full run either) gives the chord's quality
// over several seeds of its strings' noise, lowered by 5, 2 and 12 at 48 and
// 96 kHz, by strum, with the share of the leakage below the lowest partial.

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/call_times.hpp"
#include "bench/held_note_faults.hpp"
#include "bench/plucked_chord.hpp"
#include "bench/purity_leakage.hpp"
#include "bench/rubberband_runner.hpp"
#include "bench/sawtooth_chords.hpp"
#include "bench/steady_tone_purity.hpp"
#include "bench/transpose_bench.hpp"
#include "pitch/capo_live/prepared_transpose.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fft/complex_fft.hpp"

// The kernel level a child process runs at: QUORL_BENCH_ISA in its
// environment (0 baseline, 1 AVX2, 2 AVX-512).
extern "C" int quorl_isa_cap() noexcept {
    const char* level = std::getenv("QUORL_BENCH_ISA");
    return level == nullptr ? -1 : std::atoi(level);
}

namespace quorl_transpose_bench {

using quorl_bench::Signal;

// The transposer's setup at `rate`, for host blocks of up to 4096 frames.
capo_live::TransposeSpec transpose_setup(std::uint32_t rate) {
    return capo_live::TransposeSpec::create(rate, 4096, 0).value();
}

const Signal& material(std::uint32_t rate) {
    static std::map<std::uint32_t, Signal> cache;
    auto it = cache.find(rate);
    if (it == cache.end()) it = cache.emplace(rate, quorl_bench::plucked_chord(rate, k_seconds, k_seed)).first;
    return it->second;
}

// A signal through the transposer in host blocks of 512 frames.
Signal transposed(const Signal& in, std::uint32_t rate, int shift) {
    auto transpose =
        capo_live::PreparedTranspose::prepare(transpose_setup(rate), true, static_cast<capo_live::Shift>(shift));
    Signal out = in;
    for (std::size_t pos = 0; pos < out.left.size(); pos += k_host_block) {
        const std::size_t n = std::min(k_host_block, out.left.size() - pos);
        (void)transpose.process_planar_in_place(std::span(out.left).subspan(pos, n),
                                                std::span(out.right).subspan(pos, n));
    }
    return out;
}

}  // namespace quorl_transpose_bench

namespace {

using quorl_transpose_bench::k_host_block;
using quorl_transpose_bench::k_seconds;
using quorl_transpose_bench::k_seed;
using quorl_transpose_bench::material;
using quorl_transpose_bench::transpose_setup;
using quorl_transpose_bench::transposed;

enum class Material { Mono, IdenticalStereo, TrueStereo };

const char* material_name(Material m) {
    switch (m) {
        case Material::Mono: return "mono";
        case Material::IdenticalStereo: return "identical_stereo";
        case Material::TrueStereo: return "true_stereo";
    }
    return "?";
}

using quorl_bench::Leakage;
using quorl_bench::PurityCase;
using quorl_bench::Signal;

using quorl_bench::process_cpu_seconds;

// CPU seconds per second of audio, by benchmark name.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> all;
    return all;
}

std::string case_name(Material m, std::uint32_t rate, int shift) {
    return std::string(material_name(m)) + "/" + std::to_string(rate) + "/" + std::to_string(shift);
}

void record(benchmark::State& state, const std::string& name, double cpu_seconds, std::uint64_t passes) {
    const double per_audio_second = cpu_seconds / (static_cast<double>(passes) * k_seconds);
    figures()[name] = per_audio_second;
    state.counters["cpu_s_per_audio_s"] = per_audio_second;
    state.SetLabel(name);
}

// One pass over the whole material through the transposer, as the plug-in
// drives it: host blocks copied in, processed in place.
class TransposeRunner {
public:
    TransposeRunner(Material m, std::uint32_t rate, int shift)
        : material_(m),
          in_(material(rate)),
          transpose_(
              capo_live::PreparedTranspose::prepare(transpose_setup(rate), true, static_cast<capo_live::Shift>(shift))),
          left_(k_host_block),
          right_(k_host_block) {}

    // CPU seconds of one pass.
    double pass() {
        const std::vector<float>& right_source = material_ == Material::TrueStereo ? in_.right : in_.left;
        transpose_.reset();
        const double start = process_cpu_seconds();
        for (std::size_t pos = 0; pos < in_.left.size(); pos += k_host_block) {
            const std::size_t n = std::min(k_host_block, in_.left.size() - pos);
            std::copy_n(in_.left.begin() + pos, n, left_.begin());
            // A mono host bus: the plug-in copies its one channel to both sides.
            if (material_ == Material::Mono) {
                std::copy_n(left_.begin(), n, right_.begin());
            } else {
                std::copy_n(right_source.begin() + pos, n, right_.begin());
            }
            auto result = transpose_.process_planar_in_place(std::span(left_).first(n), std::span(right_).first(n));
            benchmark::DoNotOptimize(result);
            benchmark::DoNotOptimize(left_.data());
            benchmark::DoNotOptimize(right_.data());
        }
        return process_cpu_seconds() - start;
    }

    std::uint64_t latency_frames() const { return transpose_.latency_frames(); }

private:
    Material material_;
    const Signal& in_;
    capo_live::PreparedTranspose transpose_;
    std::vector<float> left_, right_;
};

// The same pass through Rubber Band's real-time finer engine, true stereo at
// 48 kHz, lowered by 5 semitones.
class RubberBandRunner : public quorl_bench::RubberBandRunner {
public:
    RubberBandRunner()
        : quorl_bench::RubberBandRunner(material(48000), 48000, -5, RubberBand::RubberBandStretcher::OptionEngineFiner,
                                        k_host_block) {}
};

template <typename Runner>
void run_passes(benchmark::State& state, Runner& runner, const std::string& name) {
    double cpu = 0.0;
    std::uint64_t passes = 0;
    for (auto _ : state) {
        cpu += runner.pass();
        ++passes;
    }
    record(state, name, cpu, passes);
}

void BM_Transpose(benchmark::State& state, Material m, std::uint32_t rate, int shift) {
    TransposeRunner runner(m, rate, shift);
    run_passes(state, runner, case_name(m, rate, shift));
}

void BM_RubberBandR3(benchmark::State& state) {
    RubberBandRunner runner;
    run_passes(state, runner, "rubberband_r3/true_stereo/48000/-5");
    state.counters["latency_frames"] = static_cast<double>(runner.latency_frames());
}

void register_all() {
    for (Material m : {Material::Mono, Material::IdenticalStereo, Material::TrueStereo}) {
        for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
            for (int shift : {0, -5, -12}) {
                benchmark::RegisterBenchmark(("BM_Transpose/" + case_name(m, rate, shift)).c_str(),
                                             [=](benchmark::State& s) { BM_Transpose(s, m, rate, shift); })
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(1.0);
            }
        }
    }
    benchmark::RegisterBenchmark("BM_RubberBandR3/true_stereo/48000/-5", BM_RubberBandR3)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
}

// ---------------------------------------------------------------------------
// Quality of the shifted chord

// Energy within k_partial_band_hz of the partials the shifted chord should
// hold over the energy elsewhere between k_lowest_hz and the top of those
// partials, in dB, both channels, over a steady stretch of every strum (from
// 0.3 s after it, 2^15 frames at 48 kHz, windowed with a four-term
// Blackman-Harris window). A Karplus-Strong string of period P samples whose
// line is averaged with the sample after it sounds at h * rate / (P - 1/2).
constexpr double k_partial_band_hz = 8.0;
constexpr double k_lowest_hz = 40.0;
constexpr double k_highest_partial_hz = 3000.0;  // before the shift

// The energies of one strum's stretch: at the expected partials, elsewhere,
// and the part of elsewhere below the lowest expected partial.
struct StrumEnergy {
    double at_partials = 0.0;
    double elsewhere = 0.0;
    double below_partials = 0.0;
};

double chord_quality_db(const Signal& out, std::uint32_t rate, double ratio, std::uint64_t latency,
                        std::vector<StrumEnergy>* strums = nullptr) {
    const std::array<double, 6> strings_hz = {98.00, 123.47, 146.83, 196.00, 246.94, 392.00};
    const std::size_t length = rate > 48000 ? 65536 : 32768;
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(length);
    std::vector<bool> expected(length / 2, false);
    for (double f : strings_hz) {
        const double period = static_cast<double>(std::lround(rate / f)) - 0.5;
        for (int h = 1; h * rate / period <= k_highest_partial_hz; ++h) {
            const double at = ratio * h * rate / period;
            const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil((at - k_partial_band_hz) / bin_hz)));
            const auto hi = static_cast<std::size_t>(std::floor((at + k_partial_band_hz) / bin_hz));
            for (std::size_t b = lo; b <= hi && b < expected.size(); ++b) expected[b] = true;
        }
    }
    const auto first_bin = static_cast<std::size_t>(std::ceil(k_lowest_hz / bin_hz));
    const auto first_expected =
        static_cast<std::size_t>(std::find(expected.begin(), expected.end(), true) - expected.begin());
    const auto last_bin = static_cast<std::size_t>(std::floor((ratio * k_highest_partial_hz + 20.0) / bin_hz));

    std::vector<double> window(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double x = 2.0 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(length);
        window[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    auto fft = platform::ComplexFft64::plan(length).value();
    std::vector<std::complex<double>> frame(length), spectrum(length);
    double at_partials = 0.0, elsewhere = 0.0;
    const std::size_t strum_period = 2 * rate;
    for (std::size_t strum_start = 0;; strum_start += strum_period) {
        const std::size_t start = strum_start + static_cast<std::size_t>(0.3 * rate) + latency;
        if (start + length > out.left.size()) break;
        StrumEnergy strum;
        for (const std::vector<float>* channel : {&out.left, &out.right}) {
            for (std::size_t i = 0; i < length; ++i) frame[i] = window[i] * static_cast<double>((*channel)[start + i]);
            fft.forward(frame, spectrum);
            for (std::size_t b = first_bin; b <= last_bin && b < expected.size(); ++b) {
                const double power = std::norm(spectrum[b]);
                (expected[b] ? at_partials : elsewhere) += power;
                (expected[b] ? strum.at_partials : strum.elsewhere) += power;
                if (b < first_expected) strum.below_partials += power;
            }
        }
        if (strums != nullptr) strums->push_back(strum);
    }
    return 10.0 * std::log10(at_partials / elsewhere);
}

// The true-stereo chord through the transposer.
Signal transposed(std::uint32_t rate, int shift) { return transposed(material(rate), rate, shift); }

// A 48 kHz signal through Rubber Band R3 (stereo, lowered by 5), its output
// aligned by the engine's start delay.
Signal rubberband_transposed(const Signal& in) {
    return quorl_bench::rubberband_transposed(in, 48000, -5, k_host_block);
}

// The true-stereo chord through Rubber Band R3.
Signal rubberband_transposed() { return rubberband_transposed(material(48000)); }

// The chord's quality over several seeds of the strings' noise, shifts and
// rates, per strum, with the share of the leakage that lies below the lowest
// expected partial:
//   seeds[RATE/SHIFT]: <mean quality_db> (<each seed's>)
//   strums[RATE/SHIFT]: <quality_db of strum 1 .. 5 over the seeds> below <dB of the leakage below the partials>
constexpr int k_quality_seeds = 8;

void print_quality_over_seeds() {
    std::printf("\nquality of the true-stereo chord over %d seeds, per strum (dB):\n", k_quality_seeds);
    for (std::uint32_t rate : {48000u, 96000u}) {
        const std::uint64_t latency = transpose_setup(rate).latency_frames();
        for (int shift : {-5, -2, -12}) {
            const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
            std::vector<double> each;
            std::vector<StrumEnergy> strums;
            for (int seed = 0; seed < k_quality_seeds; ++seed) {
                const Signal in =
                    quorl_bench::plucked_chord(rate, k_seconds, k_seed + static_cast<std::uint32_t>(seed));
                std::vector<StrumEnergy> parts;
                each.push_back(chord_quality_db(transposed(in, rate, shift), rate, ratio, latency, &parts));
                strums.resize(std::max(strums.size(), parts.size()));
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    strums[i].at_partials += parts[i].at_partials;
                    strums[i].elsewhere += parts[i].elsewhere;
                    strums[i].below_partials += parts[i].below_partials;
                }
            }
            double mean = 0.0;
            for (double q : each) mean += q / static_cast<double>(each.size());
            std::printf("seeds[%u/%d]: %.2f (", rate, shift, mean);
            for (std::size_t i = 0; i < each.size(); ++i) std::printf(i == 0 ? "%.2f" : " %.2f", each[i]);
            std::printf(")\nstrums[%u/%d]:", rate, shift);
            StrumEnergy total;
            for (const StrumEnergy& e : strums) {
                std::printf(" %.2f", 10.0 * std::log10(e.at_partials / e.elsewhere));
                total.elsewhere += e.elsewhere;
                total.below_partials += e.below_partials;
            }
            std::printf(" below");
            for (const StrumEnergy& e : strums) std::printf(" %.1f", 10.0 * std::log10(e.below_partials / e.elsewhere));
            std::printf(" all %.1f\n", 10.0 * std::log10(total.below_partials / total.elsewhere));
        }
    }
}

// ---------------------------------------------------------------------------
// Purity of steady tones

void print_purity() {
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        const std::uint64_t latency = transpose_setup(rate).latency_frames();
        for (int shift : {-5, -1}) {
            const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
            std::printf(
                "\npurity of steady tones lowered by %d, %u Hz (latency %llu; energy within 3 bins of the "
                "expected partials over the rest, dB): capo_live, rubberband R3\n",
                -shift, rate, static_cast<unsigned long long>(latency));
            for (const PurityCase& c : quorl_bench::purity_cases()) {
                const Signal in = quorl_bench::steady_tone(rate, c.fundamentals_hz, k_seed);
                const double ours =
                    quorl_bench::purity_db(transposed(in, rate, shift), rate, c.fundamentals_hz, ratio, latency);
                const double theirs =
                    quorl_bench::purity_db(quorl_bench::rubberband_transposed(in, rate, shift, k_host_block), rate,
                                           c.fundamentals_hz, ratio, 0);
                // The 48 kHz rows at -5 keep their historical names.
                if (rate == 48000 && shift == -5) {
                    std::printf("purity_db[%s]: %.2f %.2f\n", c.name, ours, theirs);
                } else {
                    std::printf("purity_db[%u/%d/%s]: %.2f %.2f\n", rate, shift, c.name, ours, theirs);
                }
            }
        }
    }
}

void print_quality() {
    std::printf("\nquality of the true-stereo chord (energy at the expected partials over the rest, dB):\n");
    for (std::uint32_t rate : {48000u, 96000u}) {
        const std::uint64_t latency = transpose_setup(rate).latency_frames();
        const double input = chord_quality_db(material(rate), rate, 1.0, 0);
        std::vector<StrumEnergy> strums;
        const double output = chord_quality_db(transposed(rate, -5), rate, std::exp2(-5.0 / 12.0), latency, &strums);
        std::printf("  %u Hz: input %.2f dB, shifted by -5 %.2f dB (by strum:", rate, input, output);
        for (const StrumEnergy& e : strums) std::printf(" %.2f", 10.0 * std::log10(e.at_partials / e.elsewhere));
        std::printf(")\n");
        if (rate != 48000) continue;
        std::printf("  48000 Hz: rubberband R3 shifted by -5 %.2f dB\n",
                    chord_quality_db(rubberband_transposed(), rate, std::exp2(-5.0 / 12.0), 0));
        std::printf("quality_db: %.2f\n", output);
    }
}

// ---------------------------------------------------------------------------
// Where the leakage of a steady tone sits

// The leakage of each steady tone of the purity table at `rate` lowered by
// `drop`, ours and Rubber Band R3's (whose hop is its own: its residual over
// our hop says little).
void print_leakage(std::uint32_t rate, int drop) {
    const capo_live::TransposeSpec setup = transpose_setup(rate);
    const std::uint64_t latency = setup.latency_frames();
    const std::size_t hop = setup.live_config().hop_frames();
    const double frame_rate_hz = static_cast<double>(rate) / static_cast<double>(hop);
    const double ratio = std::exp2(-static_cast<double>(drop) / 12.0);
    std::printf("\nwhere the leakage of the steady tones lowered by %d sits (%u Hz, the purity stretch):\n", drop,
                rate);
    for (const PurityCase& c : quorl_bench::purity_cases()) {
        const Signal in = quorl_bench::steady_tone(rate, c.fundamentals_hz, k_seed);
        const auto ours =
            quorl_bench::purity_stretch(transposed(in, rate, -drop), rate, c.fundamentals_hz, ratio, latency);
        const auto theirs = quorl_bench::purity_stretch(
            quorl_bench::rubberband_transposed(in, rate, -drop, k_host_block), rate, c.fundamentals_hz, ratio, 0);
        if (!ours || !theirs) continue;
        quorl_bench::print_leakage_of(c.name, "capo_live",
                                      quorl_bench::measure_leakage(*ours, c.fundamentals_hz, ratio, frame_rate_hz, hop),
                                      ours->partials_hz, frame_rate_hz);
        Leakage r3 = quorl_bench::measure_leakage(*theirs, c.fundamentals_hz, ratio, frame_rate_hz, hop);
        r3.hop_power.clear();
        quorl_bench::print_leakage_of(c.name, "rubberband_r3", r3, theirs->partials_hz, frame_rate_hz);
    }
}

// ---------------------------------------------------------------------------
// Small host buffers

// The rich material of the small-buffer table, by rate.
const Signal& rich_material(std::uint32_t rate) {
    static std::map<std::uint32_t, Signal> cache;
    auto it = cache.find(rate);
    if (it == cache.end()) it = cache.emplace(rate, quorl_bench::sawtooth_chords(rate, k_seconds)).first;
    return it->second;
}

// The thread CPU time of each call (preemption by other programs is not
// counted) of the true-stereo material lowered by 5, against the call's budget
// (its frames' duration). The calls are the same in every pass (the
// transposer is reset between passes), so each call's time is the least over
// the passes: what other programs on a busy machine add to one pass (cache
// misses, a shared core) then drops out. Each row ends with the digest of
// the output.
constexpr int k_small_buffer_passes = 5;

void print_small_buffers() {
    std::printf("\nsmall host buffers, true stereo, -5, thread CPU time per call (least of %d passes of %.0f s):\n",
                k_small_buffer_passes, k_seconds);
    for (const bool rich : {false, true}) {
        for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
            const Signal& in = rich ? rich_material(rate) : material(rate);
            for (std::size_t block : {32u, 64u, 128u}) {
                auto transpose =
                    capo_live::PreparedTranspose::prepare(transpose_setup(rate), true, capo_live::Shift{-5});
                std::vector<float> left(block), right(block);
                std::vector<double> times(in.left.size() / block, 1e300);
                quorl_bench::OutputDigest digest;
                for (int pass = 0; pass < k_small_buffer_passes; ++pass) {
                    transpose.reset();
                    for (std::size_t call = 0; call < times.size(); ++call) {
                        std::copy_n(in.left.begin() + call * block, block, left.begin());
                        std::copy_n(in.right.begin() + call * block, block, right.begin());
                        const double start = quorl_bench::thread_cpu_seconds();
                        auto result = transpose.process_planar_in_place(left, right);
                        times[call] = std::min(times[call], quorl_bench::thread_cpu_seconds() - start);
                        benchmark::DoNotOptimize(result);
                        benchmark::DoNotOptimize(left.data());
                        if (pass == 0) {
                            digest.add(left);
                            digest.add(right);
                        }
                    }
                }
                quorl_bench::print_call_times(rich ? "sawtooth" : "plucked", rate, block, times, digest);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Kernel levels

const char* level_name(int level) {
    switch (level) {
        case 0: return "baseline";
        case 1: return "avx2";
        case 2: return "avx512";
    }
    return "?";
}

struct Comparison {
    double ours = 0.0;
    double theirs = 0.0;
    std::uint64_t latency = 0;
};

// Both engines on the same material, passes alternating so that load from
// elsewhere on the machine hits both alike; the best pass of each counts.
Comparison compare_with_rubberband() {
    constexpr int k_rounds = 7;
    TransposeRunner ours(Material::TrueStereo, 48000, -5);
    RubberBandRunner theirs;
    Comparison c{1e300, 1e300, ours.latency_frames()};
    for (int round = 0; round < k_rounds; ++round) {
        c.ours = std::min(c.ours, ours.pass() / k_seconds);
        c.theirs = std::min(c.theirs, theirs.pass() / k_seconds);
    }
    return c;
}

// The comparison in a child process capped at `level`; false when it failed.
bool compare_at_level(int level, Comparison& c) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    const std::string command = "QUORL_BENCH_ISA=" + std::to_string(level) + " '" + self + "' --level-comparison";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return false;
    unsigned long long latency = 0;
    const int read = std::fscanf(child, "%lf %lf %llu", &c.ours, &c.theirs, &latency);
    c.latency = latency;
    return pclose(child) == 0 && read == 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--level-comparison") {
        const Comparison c = compare_with_rubberband();
        std::printf("%.9f %.9f %llu\n", c.ours, c.theirs, static_cast<unsigned long long>(c.latency));
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each section shows as soon as it is measured
    // --only=engine|quality|purity|faults|gaps|gaps_quick|offset|leakage|small_buffers|levels runs that section
    // alone.
    std::string only;
    if (argc >= 2 && std::string(argv[argc - 1]).rfind("--only=", 0) == 0) {
        only = std::string(argv[argc - 1]).substr(7);
        --argc;
    }
    if (only.empty() || only == "engine") {
        register_all();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::printf("\nCPU seconds per second of audio (%.0f s of plucked chord, %zu-frame host blocks)\n", k_seconds,
                    k_host_block);
        for (const auto& [name, value] : figures()) std::printf("  %-40s %.6f\n", name.c_str(), value);
    }
    if (only.empty() || only == "quality") print_quality();
    if (only.empty() || only == "quality" || only == "purity") print_purity();
    if (only.empty() || only == "faults") quorl_transpose_bench::print_held_note_faults();
    if (only == "gaps" || only == "gaps_quick") quorl_transpose_bench::print_gap_faults(only == "gaps_quick");
    if (only == "offset") quorl_transpose_bench::print_offset_faults();
    if (only.rfind("gap_where", 0) == 0) {
        unsigned rate = 44100;
        int shift = -5;
        char chord = 'd';
        (void)std::sscanf(only.c_str(), "gap_where:%u:%d:%c", &rate, &shift, &chord);
        quorl_transpose_bench::print_gap_where(rate, shift, chord);
    }
    if (only == "leakage") print_leakage(48000, 5);
    if (only == "leakage_rates") {
        for (std::uint32_t rate : {44100u, 96000u})
            for (int drop : {5, 1}) print_leakage(rate, drop);
    }
    if (only == "seeds") print_quality_over_seeds();
    if (only.empty() || only == "small_buffers") print_small_buffers();
    if (!only.empty() && only != "levels") return 0;

    std::printf("\ntrue stereo, 48000 Hz, -5 semitones, best of 7 alternating passes, per kernel level:\n");
    const int widest = static_cast<int>(platform::widest_isa());
    double plugin_ratio = 0.0;
    for (int level = 0; level <= widest; ++level) {
        Comparison c;
        if (!compare_at_level(level, c)) {
            std::printf("  %s: the child process failed\n", level_name(level));
            return 1;
        }
        std::printf("  %-8s capo_live %.6f CPU s per audio s (latency %llu), rubberband R3 %.6f\n", level_name(level),
                    c.ours, static_cast<unsigned long long>(c.latency), c.theirs);
        std::printf("ratio_to_rubberband_r3[%s]: %.4f\n", level_name(level), c.ours / c.theirs);
        if (level == widest) plugin_ratio = c.ours / c.theirs;
    }
    {
        RubberBandRunner theirs;
        std::printf("rubberband R3 latency %zu frames; the plug-in runs %s\n", theirs.latency_frames(),
                    level_name(widest));
    }
    std::printf("ratio_to_rubberband_r3: %.4f\n", plugin_ratio);
    return 0;
}

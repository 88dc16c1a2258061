// CPU seconds per second of audio of capo_live::PreparedTranspose on a
// synthesised six-string plucked chord (mono, identical stereo, true stereo;
// 44.1, 48 and 96 kHz; shifts 0, -5 and -12), and of Rubber Band's real-time
// finer engine on the same true-stereo material at 48 kHz lowered by 5
// semitones. The last line of the output is
//   ratio_to_rubberband_r3: <ours/theirs>
// for a script to read.

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/plucked_chord.hpp"
#include "pitch/capo_live/prepared_transpose.hpp"

namespace {

constexpr double k_seconds = 10.0;
constexpr std::size_t k_host_block = 512;
constexpr std::uint32_t k_seed = 20240611;

enum class Material { Mono, IdenticalStereo, TrueStereo };

const char* material_name(Material m) {
    switch (m) {
        case Material::Mono: return "mono";
        case Material::IdenticalStereo: return "identical_stereo";
        case Material::TrueStereo: return "true_stereo";
    }
    return "?";
}

using quorl_bench::Signal;

const Signal& material(std::uint32_t rate) {
    static std::map<std::uint32_t, Signal> cache;
    auto it = cache.find(rate);
    if (it == cache.end()) it = cache.emplace(rate, quorl_bench::plucked_chord(rate, k_seconds, k_seed)).first;
    return it->second;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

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
          transpose_(capo_live::PreparedTranspose::prepare(capo_live::TransposeSpec::create(rate, 4096, 0).value(),
                                                           true, static_cast<capo_live::Shift>(shift))),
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
class RubberBandRunner {
public:
    RubberBandRunner()
        : in_(material(48000)),
          stretcher_(48000, 2,
                     RubberBand::RubberBandStretcher::OptionProcessRealTime |
                         RubberBand::RubberBandStretcher::OptionEngineFiner,
                     1.0, std::pow(2.0, -5.0 / 12.0)),
          left_(k_host_block),
          right_(k_host_block),
          out_left_(4 * k_host_block),
          out_right_(4 * k_host_block) {
        stretcher_.setMaxProcessSize(k_host_block);
    }

    double pass() {
        stretcher_.reset();
        const double start = process_cpu_seconds();
        for (std::size_t pos = 0; pos < in_.left.size(); pos += k_host_block) {
            const std::size_t n = std::min(k_host_block, in_.left.size() - pos);
            std::copy_n(in_.left.begin() + pos, n, left_.begin());
            std::copy_n(in_.right.begin() + pos, n, right_.begin());
            const float* inputs[2] = {left_.data(), right_.data()};
            stretcher_.process(inputs, n, false);
            int available = stretcher_.available();
            while (available > 0) {
                const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(available), out_left_.size());
                float* outputs[2] = {out_left_.data(), out_right_.data()};
                stretcher_.retrieve(outputs, take);
                available -= static_cast<int>(take);
            }
            benchmark::DoNotOptimize(out_left_.data());
            benchmark::DoNotOptimize(out_right_.data());
        }
        return process_cpu_seconds() - start;
    }

    std::size_t latency_frames() const { return stretcher_.getStartDelay(); }

private:
    const Signal& in_;
    RubberBand::RubberBandStretcher stretcher_;
    std::vector<float> left_, right_, out_left_, out_right_;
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

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nCPU seconds per second of audio (%.0f s of plucked chord, %zu-frame host blocks)\n", k_seconds,
                k_host_block);
    for (const auto& [name, value] : figures()) std::printf("  %-40s %.6f\n", name.c_str(), value);

    // The comparison: both engines on the same material, passes alternating so
    // that load from elsewhere on the machine hits both alike; the best pass of
    // each counts.
    constexpr int k_rounds = 7;
    TransposeRunner ours(Material::TrueStereo, 48000, -5);
    RubberBandRunner theirs;
    double ours_best = 1e300, theirs_best = 1e300;
    for (int round = 0; round < k_rounds; ++round) {
        ours_best = std::min(ours_best, ours.pass() / k_seconds);
        theirs_best = std::min(theirs_best, theirs.pass() / k_seconds);
    }
    std::printf("true stereo, 48000 Hz, -5 semitones, best of %d alternating passes:\n", k_rounds);
    std::printf("  capo_live        %.6f CPU s per audio s, latency %llu frames\n", ours_best,
                static_cast<unsigned long long>(ours.latency_frames()));
    std::printf("  rubberband R3    %.6f CPU s per audio s, latency %zu frames\n", theirs_best,
                theirs.latency_frames());
    std::printf("ratio_to_rubberband_r3: %.4f\n", ours_best / theirs_best);
    return 0;
}

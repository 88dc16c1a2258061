// The standard WaveNet (arrays of 16 and 8 channels, ten layers each,
// kernel 3, dilations 1 .. 512, Tanh, layer 1x1 on, seeded weights) and its
// gated variant, assembled from parts: CPU seconds per second of 48 kHz
// audio for process_buffer with 64- and 256-frame calls and for
// process_sample, the multiply-add rate, and that rate as a fraction of this
// core's peak measured by an in-register probe (independent vector multiply
// and add chains, no memory traffic, the widest instruction set present).
//
// After the benchmarks, the standard WaveNet in 64-frame calls once per kernel
// level the processor offers, each in a child process of its own, as lines
// scripts can read:
//   wavenet_standard_64_cpu_s_per_s[baseline|avx2|avx512]: <CPU s per audio s>
//   wavenet_standard_64_peak_fraction[baseline|avx2|avx512]: <of the peak>
// (--only=levels runs that part alone).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/nam_peak_probe.hpp"
#include "nam/tubenet/conv.hpp"
#include "nam/tubenet/wavenet.hpp"
#include "platform/cpu_dispatch.hpp"

// The kernel level a child process runs at: QUORL_BENCH_ISA in its
// environment (0 baseline, 1 AVX2, 2 AVX-512).
extern "C" int quorl_isa_cap() noexcept {
    const char* level = std::getenv("QUORL_BENCH_ISA");
    return level == nullptr ? -1 : std::atoi(level);
}

namespace {

using namespace tubenet;

constexpr double k_rate = 48000.0;

std::vector<float> seeded(std::size_t count, std::mt19937& rng, float sigma) {
    std::normal_distribution<float> normal(0.0f, sigma);
    std::vector<float> v(count);
    for (auto& x : v) x = normal(rng);
    return v;
}

LayerArray standard_array(std::size_t input_size, std::size_t channels, std::size_t head_size, bool head_bias,
                          bool gated, std::mt19937& rng) {
    std::vector<Layer> layers;
    const std::size_t c = channels, z = gated ? 2 * c : c;
    const float sigma = 1.0f / static_cast<float>(c);
    for (std::size_t i = 0; i < 10; ++i) {
        LayerDims dims;
        dims.channels = c;
        dims.bottleneck = c;
        dims.condition_size = 1;
        dims.kernel_size = 3;
        dims.dilation = std::size_t{1} << i;
        LayerWeights w;
        w.conv = {seeded(c * z * 3, rng, sigma), seeded(z, rng, sigma)};
        w.input_mixin = seeded(z, rng, sigma);
        w.layer1x1 = WeightsAndBias{seeded(c * c, rng, sigma), seeded(c, rng, sigma)};
        const Gating gating{Activation{Activation::Kind::Tanh, 0.0f}, Activation{Activation::Kind::Sigmoid, 0.0f}, c,
                            gated ? GatingMode::Gated : GatingMode::None};
        layers.push_back(Layer::create(dims, gating, w));
    }
    const auto rechannel = seeded(input_size * c, rng, sigma);
    const auto head = seeded(c * head_size, rng, sigma);
    const auto bias = seeded(head_size, rng, sigma);
    std::optional<std::span<const float>> head_bias_span;
    if (head_bias) head_bias_span = std::span<const float>(bias);
    return LayerArray::create(input_size, c, c, head_size, 1, rechannel, std::move(layers), head, head_bias_span);
}

std::unique_ptr<WaveNet> standard(bool gated) {
    std::mt19937 rng(2024);
    std::vector<LayerArray> arrays;
    arrays.push_back(standard_array(1, 16, 8, false, gated, rng));
    arrays.push_back(standard_array(16, 8, 1, true, gated, rng));
    return std::make_unique<WaveNet>(std::move(arrays), nullptr, 0.02f, 4093);
}

double multiply_adds_per_sample(bool gated) {
    const double c1 = 16, c2 = 8, z1 = gated ? 32 : 16, z2 = gated ? 16 : 8;
    const double first = c1 + 10 * (c1 * z1 * 3 + z1 + c1 * c1) + c1 * 8;
    const double second = c1 * c2 + 10 * (c2 * z2 * 3 + z2 + c2 * c2) + c2;
    return first + second;
}

std::vector<float> guitar_like(std::size_t n) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.3f * std::sin(0.0144f * static_cast<float>(i)) + noise(rng);
    return x;
}

void report(benchmark::State& state, bool gated) {
    const double samples =
        static_cast<double>(state.iterations()) * static_cast<double>(state.range(0) == 0 ? 1 : state.range(0));
    state.counters["cpu_s_per_s"] =
        benchmark::Counter(samples / k_rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GMAC_per_s"] =
        benchmark::Counter(samples * multiply_adds_per_sample(gated) * 1e-9, benchmark::Counter::kIsRate);
    // The fraction of the in-register peak measured in this run.
    state.counters["peak_fraction"] =
        benchmark::Counter(samples * multiply_adds_per_sample(gated) / nam_bench::peak_multiply_adds_per_second(),
                           benchmark::Counter::kIsRate);
}

// range(0): frames per call, 0 = process_sample.
void BM_Standard(benchmark::State& state, bool gated) {
    auto net = standard(gated);
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    auto x = guitar_like(48000);
    std::size_t at = 0;
    for (auto _ : state) {
        if (frames == 0) {
            benchmark::DoNotOptimize(net->process_sample(x[at]));
            at = at + 1 == x.size() ? 0 : at + 1;
        } else {
            if (at + frames > x.size()) at = 0;
            std::vector<float> block(x.begin() + static_cast<std::ptrdiff_t>(at),
                                     x.begin() + static_cast<std::ptrdiff_t>(at + frames));
            net->process_buffer(block);
            benchmark::DoNotOptimize(block.data());
            at += frames;
        }
    }
    state.SetLabel(best_conv_kernels().name);
    report(state, gated);
}

void BM_StandardPlain(benchmark::State& state) { BM_Standard(state, false); }
void BM_StandardGated(benchmark::State& state) { BM_Standard(state, true); }
BENCHMARK(BM_StandardPlain)->Arg(256)->Arg(64)->Arg(0)->MinTime(1.0);
BENCHMARK(BM_StandardGated)->Arg(256)->Arg(64)->Arg(0)->MinTime(1.0);

void BM_PeakProbe(benchmark::State& state) {
    const bool avx512 = std::string_view(best_conv_kernels().name) == "avx512";
    state.SetLabel(avx512 ? "avx512" : "avx2");
    double macs = 0.0;
    for (auto _ : state) macs += nam_bench::probe(1 << 16);
    state.counters["GMAC_per_s"] = benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeakProbe)->MinTime(0.5);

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

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct LevelFigure {
    double cpu_s_per_s = 0.0;
    double peak_fraction = 0.0;
};

// The plain standard WaveNet in 64-frame calls at this process's level: the
// least thread CPU time of several passes over two seconds of audio.
LevelFigure measure_level() {
    constexpr std::size_t k_frames = 64;
    constexpr std::size_t k_calls = 1500;
    constexpr int k_passes = 9;
    auto net = standard(false);
    const auto x = guitar_like(k_frames * k_calls);
    std::vector<float> block(k_frames);
    double best = 1e300;
    for (int pass = 0; pass < k_passes; ++pass) {
        const double start = thread_cpu_seconds();
        for (std::size_t call = 0; call < k_calls; ++call) {
            std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(call * k_frames), k_frames, block.begin());
            net->process_buffer(block);
            benchmark::DoNotOptimize(block.data());
        }
        best = std::min(best, thread_cpu_seconds() - start);
    }
    const double audio_seconds = static_cast<double>(k_frames * k_calls) / k_rate;
    const double macs_per_second = audio_seconds * k_rate * multiply_adds_per_sample(false) / best;
    return {best / audio_seconds, macs_per_second / nam_bench::peak_multiply_adds_per_second()};
}

// The figure in a child process capped at `level`; false when it failed.
bool measure_at_level(int level, LevelFigure& figure) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    const std::string command = "QUORL_BENCH_ISA=" + std::to_string(level) + " '" + self + "' --level-figure";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return false;
    const int read = std::fscanf(child, "%lf %lf", &figure.cpu_s_per_s, &figure.peak_fraction);
    return pclose(child) == 0 && read == 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--level-figure") {
        const LevelFigure figure = measure_level();
        std::printf("%.9f %.9f\n", figure.cpu_s_per_s, figure.peak_fraction);
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool levels_only = false;
    if (argc >= 2 && std::string(argv[argc - 1]) == "--only=levels") {
        levels_only = true;
        --argc;
    }
    if (!levels_only) {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::printf("\nstandard WaveNet, 64-frame calls, best of 9 passes of 2 s, per kernel level:\n");
    const int widest = static_cast<int>(platform::widest_isa());
    for (int level = 0; level <= widest; ++level) {
        LevelFigure figure;
        if (!measure_at_level(level, figure)) {
            std::printf("  %s: the child process failed\n", level_name(level));
            return 1;
        }
        std::printf("wavenet_standard_64_cpu_s_per_s[%s]: %.6f\n", level_name(level), figure.cpu_s_per_s);
        std::printf("wavenet_standard_64_peak_fraction[%s]: %.4f\n", level_name(level), figure.peak_fraction);
    }
    return 0;
}

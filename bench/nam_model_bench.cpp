// Runtime models at 48 kHz: the LSTM (hidden 16, one layer; hidden 32, two
// layers) with CPU seconds per second of audio and its multiply-add rate as
// a fraction of the in-register peak; the standard WaveNet fixture and a
// stand-in factory model read and built from their files, with the time to
// read and build each and their processing figures.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench/nam_peak_probe.hpp"
#include "nam/tubenet/model_runtime.hpp"

namespace {

using namespace tubenet;

// Models are either built from seeded random weights or loaded from files, then fed a synthetic
// signal in a timed loop. The sample count of the whole run goes to one helper, which derives the
// real-time factor and, where the multiply-adds per sample are known, the throughput figures. File
// benchmarks are registered from main, before the library runs them.
constexpr double k_rate = 48000.0;
const std::string k_dir = QUORL_NAM_TESTDATA;

std::vector<float> guitar_like(std::size_t n) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(n);
    // 0.0144 radians per sample at 48 kHz is 0.0144 * 48000 / (2 * pi), about 110 Hz.
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.3f * std::sin(0.0144f * static_cast<float>(i)) + noise(rng);
    return x;
}

Model lstm_model(std::uint64_t hidden, std::uint64_t layers) {
    NamModel m;
    m.version = "1";
    m.architecture = "LSTM";
    m.config = LstmConfig{1, hidden, layers};
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    // The weight count is computed from the same three numbers as the config above, so the two
    // must change together.
    m.weights.resize(Lstm::expected_weight_count({1, hidden, layers}).value());
    for (auto& w : m.weights) w = normal(rng);
    return Model::from_nam(m).value();
}

// 4H (in + H) products per layer and H in the head.
double lstm_multiply_adds(double hidden, double layers) {
    // The first layer has one input; each later one takes the H outputs of the layer below, hence
    // 2H. Hidden 16 with one layer gives 4 * 16 * 17 + 16 = 1104, and hidden 32 with two gives
    // 4224 + 8192 + 32 = 12448.
    return 4 * hidden * (1 + hidden) + (layers - 1) * 4 * hidden * (2 * hidden) + hidden;
}

// Expects samples summed over the whole run, not per iteration. Passing 0 multiply-adds leaves out
// the two throughput counters.
void set_audio_counters(benchmark::State& state, double samples, double multiply_adds_per_sample) {
    state.counters["cpu_s_per_s"] =
        benchmark::Counter(samples / k_rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (multiply_adds_per_sample > 0) {
        state.counters["GMAC_per_s"] =
            benchmark::Counter(samples * multiply_adds_per_sample * 1e-9, benchmark::Counter::kIsRate);
        // The value is the seconds this work would take at peak speed, and the rate divides it by
        // the seconds it took: 0.2 s of peak work done in 0.5 s reports 0.4.
        state.counters["peak_fraction"] =
            benchmark::Counter(samples * multiply_adds_per_sample / nam_bench::peak_multiply_adds_per_second(),
                               benchmark::Counter::kIsRate);
    }
}

void BM_Lstm(benchmark::State& state) {
    const auto hidden = static_cast<std::uint64_t>(state.range(0));
    const auto layers = static_cast<std::uint64_t>(state.range(1));
    Model model = lstm_model(hidden, layers);
    const auto x = guitar_like(256);
    std::vector<float> block(256);
    for (auto _ : state) {
        // process_buffer works in place, so without this copy the model would be fed its own
        // output.
        block = x;
        model.process_buffer(block);
        benchmark::DoNotOptimize(block.data());
    }
    set_audio_counters(state, static_cast<double>(state.iterations()) * 256,
                       lstm_multiply_adds(static_cast<double>(hidden), static_cast<double>(layers)));
}
BENCHMARK(BM_Lstm)->Args({16, 1})->Args({32, 2})->MinTime(0.5);

// Reading and building a model file, in milliseconds per load.
void BM_ReadAndBuild(benchmark::State& state, const std::string& file) {
    // Both objects live inside the loop body, so destroying them counts towards the load time as
    // well.
    for (auto _ : state) {
        auto nam = NamModel::from_file(k_dir + "/" + file);
        auto model = Model::from_nam(nam.value());
        benchmark::DoNotOptimize(model.has_value());
    }
    // Thousandths of a load under an inverted rate give milliseconds: 200 loads in 3 s are 3 / 0.2
    // = 15 ms each.
    state.counters["ms_per_load"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range(0): frames per call, 0 = process_sample.
void BM_FileModel(benchmark::State& state, const std::string& file) {
    Model model = Model::from_nam(NamModel::from_file(k_dir + "/" + file).value()).value();
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    const auto x = guitar_like(4096);
    std::vector<float> block(std::max<std::size_t>(frames, 1));
    std::size_t at = 0;
    for (auto _ : state) {
        if (frames == 0) {
            benchmark::DoNotOptimize(model.process_sample(x[at]));
            at = (at + 1) % x.size();
        } else {
            // Wraps before the copy so that it stays inside the 4096 samples. With 256 frames that
            // happens after 16 calls; a size that doesn't divide 4096 would skip the tail.
            if (at + frames > x.size()) at = 0;
            std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), frames, block.begin());
            model.process_buffer(block);
            benchmark::DoNotOptimize(block.data());
            at += frames;
        }
    }
    // A process_sample iteration counts as one sample, hence the max.
    set_audio_counters(
        state, static_cast<double>(state.iterations()) * static_cast<double>(std::max<std::size_t>(frames, 1)), 0);
}

void register_files() {
    for (const std::string file : {"standard.nam", "standin_amp_a.nam"}) {
        // The lambda captures the name by value because it runs after this loop's variable is
        // gone.
        benchmark::RegisterBenchmark(("BM_ReadAndBuild/" + file).c_str(), [file](benchmark::State& s) {
            BM_ReadAndBuild(s, file);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_FileModel/" + file).c_str(),
                                     [file](benchmark::State& s) { BM_FileModel(s, file); })
            ->Arg(256)
            ->Arg(64)
            ->Arg(0)
            ->MinTime(0.5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_files();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

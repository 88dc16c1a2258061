// Cost of the live stream's sinusoid model per analysis frame: the spectral
// fit of 12 components over m active bins, and the model half spectrum.
// Both run once per frame, 375 frames per second of audio at every rate
// (hop 128 at 44.1/48 kHz, 256 at 88.2/96 kHz); the counter
// cpu_s_per_audio_s is the real-time factor of that one operation at 48 kHz.

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/window_components.hpp"
#include "platform/fft/complex_fft.hpp"

namespace {

using experimental_live::components::WindowComponents;
constexpr double k_pi = std::numbers::pi;
constexpr double k_frames_per_second = 48000.0 / 128.0;

// The window rises as a squared sine from 0 at sample 0 to 1 at e = n - g/2, then falls as a
// cosine over the last g/2 samples. Both branches give 1 at e, so there is no step. With n = 4096
// and g = 384 the peak is at sample 3904, and the fall would reach 0 at sample 4096, one past the
// end.
std::vector<float> analysis_window(std::size_t n, std::size_t g) {
    const double e = static_cast<double>(n - g / 2);
    std::vector<float> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        w[i] = static_cast<float>(x < e ? std::pow(std::sin(k_pi / 2.0 * x / e), 2.0)
                                        : std::cos(k_pi * (x - e) / static_cast<double>(g)));
    }
    return w;
}

// Twelve coarse frequencies whose +-8 bin neighbourhoods, with bins 0..7,
// cover exactly `active` bins (93, 150 or 212).
std::vector<double> coarse_frequencies(std::int64_t active) {
    // The 11 gaps fix the bin count. For 93 they add up to 68, so the frequencies run from 40 to
    // 108, their neighbourhoods cover bins 32 to 116 (85 bins), and bins 0..7 bring that to 93. A
    // gap above 17 would leave holes between neighbourhoods.
    std::vector<int> spacing;
    switch (active) {
        case 93: spacing = {6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7}; break;
        case 150: spacing = {11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12}; break;
        // At a spacing of 17 the 17-bin neighbourhoods just touch without overlapping: 12 * 17 + 8
        // = 212. Another argument would land here too, and BM_Fit would then skip because its
        // count differs.
        default: spacing = std::vector<int>(11, 17); break;
    }
    std::vector<double> out{40.0};
    for (const int s : spacing) out.push_back(out.back() + s);
    return out;
}

void BM_Fit(benchmark::State& state) {
    // e is the sample of the window's peak, 3904. It also serves as the time origin for the
    // partials and the reference phases below, so the three have to agree.
    const std::size_t n = 4096, g = 384, e = n - g / 2, bins = n / 2 + 1;
    const auto window = analysis_window(n, g);
    auto model = WindowComponents::create(window, e);
    const auto coarse = coarse_frequencies(state.range(0));

    // A frame holding a partial 0.3 bin above each coarse frequency.
    std::vector<std::complex<float>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (std::size_t c = 0; c < coarse.size(); ++c) {
            // The offset of 0.3 bin keeps the partials off the coarse frequencies, so the fit does
            // not start from the exact answer.
            const double nu = coarse[c] + 0.3;
            v += 2.0 * (0.02 + 0.01 * static_cast<double>(c % 3)) *
                 std::cos(2.0 * k_pi * nu * (static_cast<double>(i) - static_cast<double>(e)) / static_cast<double>(n) +
                          0.7 * static_cast<double>(c));
        }
        x[i] = {static_cast<float>(v) * window[i], 0.0f};
    }
    auto fft = platform::ComplexFft32::plan(n).value();
    fft.forward(x, x);
    std::vector<std::complex<float>> reference(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        // reference[k] is exp(2 pi i k e / n), the factor that moves the time origin of bin k from
        // sample 0 to sample e. Reducing k * e modulo n in integers keeps the angle within one
        // turn: for k = 2, 7808 becomes 3712.
        const double a = 2.0 * k_pi * static_cast<double>((k * e) % n) / static_cast<double>(n);
        reference[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }

    // One untimed fit checks that the input is accepted and really activates the number of bins
    // the benchmark is named after. Otherwise the timings would be filed under the wrong size.
    if (!model.fit(x, reference, coarse, coarse.size()) ||
        model.active_bins().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("fit refused or wrong number of active bins");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.fit(x, reference, coarse, coarse.size()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(experimental_live::components::best_fit_kernels().name);
    // iterations / 375 is the audio time covered. kIsRate divides it by the elapsed CPU time and
    // kInvert turns the result over, so a fit of 20 microseconds shows as 0.0075.
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / k_frames_per_second,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Fit)->Arg(93)->Arg(150)->Arg(212)->Unit(benchmark::kMicrosecond);

void BM_EnsureModel(benchmark::State& state) {
    const std::size_t bins = static_cast<std::size_t>(state.range(0));
    // The argument is the half spectrum's size: 2049 bins give n = 4096 with g = 384, and 4097
    // give n = 8192 with g = 768, so the window keeps its shape at the double rate.
    const std::size_t n = 2 * (bins - 1), g = n == 4096 ? 384 : 768;
    auto model = WindowComponents::create(analysis_window(n, g), n - g / 2);
    std::vector<double> freqs;
    std::vector<std::complex<double>> amps;
    for (int c = 0; c < 12; ++c) {
        freqs.push_back(40.3 + 13.1 * c);
        amps.emplace_back(0.01 * (c + 1), -0.005 * c);
    }
    for (auto _ : state) {
        // The components are set again on each pass, so the time covers this call as well as
        // ensure_model.
        model.set_components(freqs, amps);
        model.ensure_model();
        benchmark::DoNotOptimize(model.model_re().data());
        benchmark::ClobberMemory();
    }
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / k_frames_per_second,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnsureModel)->Arg(2049)->Arg(4097)->Unit(benchmark::kMicrosecond);

// One Gram-Schmidt update of a column of `n` complex values, per kernel
// version this processor runs (0 = baseline).
void BM_SubtractAndDot(benchmark::State& state) {
    const auto kernels = experimental_live::components::available_fit_kernels();
    const auto which = static_cast<std::size_t>(state.range(0));
    // The registered arguments are fixed at 0 to 2, while the number of kernels depends on the
    // processor, so a missing one is skipped instead of indexed.
    if (which >= kernels.size()) {
        state.SkipWithError("kernel version not available on this processor");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(1));
    std::vector<double> xr(n, 0.5), xi(n, -0.25), qr(n, 1e-3), qi(n, 2e-3);
    double coefficient = 1e-9;
    for (auto _ : state) {
        // The result feeds the next call's coefficient, which makes the calls depend on one
        // another and stops them from overlapping freely. The factor 1e-20 keeps the coefficient
        // near 1e-9, so the operands hardly change over a long run.
        coefficient = 1e-9 + 1e-20 * kernels[which].subtract_and_dot(xr.data(), xi.data(), qr.data(), qi.data(),
                                                                     coefficient, qr.data(), qi.data(), n);
        benchmark::DoNotOptimize(coefficient);
    }
    state.SetLabel(kernels[which].name);
}
BENCHMARK(BM_SubtractAndDot)->ArgsProduct({{0, 1, 2}, {152}});

// The Gram table of the 36 columns of a 12-component fit over `n` active
// bins, per kernel version this processor runs (0 = baseline).
void BM_GramUpper(benchmark::State& state) {
    const auto kernels = experimental_live::components::available_fit_kernels();
    const auto which = static_cast<std::size_t>(state.range(0));
    if (which >= kernels.size()) {
        state.SkipWithError("kernel version not available on this processor");
        return;
    }
    constexpr std::size_t columns = 36;
    const auto n = static_cast<std::size_t>(state.range(1));
    std::vector<double> values_re(columns * n), values_im(columns * n), table(columns * columns);
    const double* re[columns];
    const double* im[columns];
    for (std::size_t j = 0; j < columns; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            // Different cosine and sine steps per column keep the columns from being constant or
            // equal, and they are the same on each run.
            values_re[j * n + i] = std::cos(0.37 * static_cast<double>(i * (j + 1)));
            values_im[j * n + i] = std::sin(0.23 * static_cast<double>(i + 3 * j));
        }
        // Column j starts at j * n in one contiguous block; the kernel gets a pointer to each
        // column.
        re[j] = values_re.data() + j * n;
        im[j] = values_im.data() + j * n;
    }
    for (auto _ : state) {
        kernels[which].gram_upper(re, im, nullptr, columns, 0, table.data(), columns, n);
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(kernels[which].name);
}
BENCHMARK(BM_GramUpper)->ArgsProduct({{0, 1, 2}, {93, 212}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

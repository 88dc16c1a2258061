// The plug-in logic's cost per processing call path (alias, transposer,
// tracker, note, meters) as a real-time factor: CPU seconds per second of
// audio, 512-frame calls, drop -12 with power on.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "plugin/lib/quorl.hpp"

namespace {

// Stands in for a host's meters: the override hands each value to DoNotOptimize, so the compiler
// must still produce it, and the virtual call stays part of the measured cost.
class NullMeters final : public quorl::MeterSink {
public:
    void set_meter(std::uint32_t, float value) noexcept override { benchmark::DoNotOptimize(value); }
};

void BM_QuorlProcess(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    // The two tones differ (196 and 247 Hz) unless this is set.
    const bool identical = state.range(1) != 0;  // both channels carry the same signal
    auto params = std::make_unique<quorl::QuorlParams>();
    params->set_plain(quorl::k_power_id, 1.0);
    params->set_plain(quorl::k_drop_id, -12.0);
    // The state is built from the parameters and then reset with them, so power and drop are set
    // first.
    auto dsp = std::make_unique<quorl::QuorlDspState>(*params);
    quorl::Quorl::reset(*dsp, *params, quorl::ProcessSetup{rate, 512});

    const std::size_t frames = static_cast<std::size_t>(rate);  // one second
    std::vector<float> left(frames), right(frames), out_left(frames), out_right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        left[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 196.0 * t));
        right[i] = identical ? left[i] : static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 247.0 * t));
    }
    const float* in[] = {left.data(), right.data()};
    float* out[] = {out_left.data(), out_right.data()};
    NullMeters meters;
    for (auto _ : state) {
        // Only whole blocks run, so each call gets the 512 frames given to reset: at 48000 that is
        // 93 calls, or 47616 frames. The state carries over between iterations.
        for (std::size_t pos = 0; pos + 512 <= frames; pos += 512) {
            quorl::Quorl::process(*dsp, *params, quorl::AudioBlock{in, out, static_cast<std::uint32_t>(pos), 512},
                                  quorl::ProcessContext{&meters});
        }
        benchmark::DoNotOptimize(out_left.data());
    }
    // The inverted rate is CPU seconds per iteration: 100 iterations in 0.5 s give 200 per second,
    // reported as 0.005.
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QuorlProcess)->Args({48000, 0})->Args({48000, 1})->Args({96000, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

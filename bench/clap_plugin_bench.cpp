// Kelvane as a CLAP host drives it (adapter, runtime wrapper, logic), in
// 512-frame host blocks at 48 kHz, power on: CPU seconds per second of audio.
// Arg 0: drop changes per host block (each splits the block at its sample).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "plugin/kelvane_logic.hpp"
#include "talvo/clap/clap_product.hpp"
#include "talvo/clap/host/clap_host.hpp"

namespace {

using talvo::clap_host::HostedPlugin;
using talvo::clap_host::param_value_event;

void BM_KelvaneThroughClap(benchmark::State& state) {
    static talvo::clap::ClapProduct product(quorl::identity_record(), &quorl::create_kelvane);
    product.init("bench");
    auto hosted = HostedPlugin::create(product.plugin_factory());
    if (!hosted || !(*hosted)->activate(48000.0, 512)) {
        state.SkipWithError("plug-in did not start");
        return;
    }
    HostedPlugin& plugin = **hosted;
    const std::size_t frames = 48000;  // one second
    std::vector<float> left(frames), right(frames), out_left(frames), out_right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        left[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 196.0 * t));
        right[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 247.0 * t));
    }
    const auto changes = static_cast<std::uint32_t>(state.range(0));
    std::vector<talvo::clap_abi::clap_event_param_value_t> events{param_value_event(0, 16, 1.0)};
    for (std::uint32_t c = 0; c < changes; ++c) {
        events.push_back(param_value_event((c + 1) * 512 / (changes + 1), 103, c % 2 == 0 ? -12.0 : -7.0));
    }
    for (auto _ : state) {
        for (std::size_t pos = 0; pos + 512 <= frames; pos += 512) {
            float* in[] = {left.data() + pos, right.data() + pos};
            float* out[] = {out_left.data() + pos, out_right.data() + pos};
            plugin.process(in, out, 512, events);
        }
        benchmark::DoNotOptimize(out_left.data());
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KelvaneThroughClap)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Kelvane as a CLAP host drives it (adapter, runtime wrapper, logic), in
// 512-frame host blocks at 48 kHz, power on: CPU seconds per second of audio.
// Arg 0: drop changes per host block (each splits the block at its sample).
// Before the runs it prints the resident memory one instance adds once it
// has run a second of audio at each of its four prepared rates:
//   plugin_instance_resident_bytes: <bytes>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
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
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KelvaneThroughClap)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in bytes, VmRSS by default (0 when it cannot
// be read).
long long resident_bytes(const std::string& field = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size())) * 1024;
    }
    return 0;
}

// The growth of the resident set from before one instance is created to after
// it has processed a second of a two-tone signal at each supported rate,
// power on, drop -5. The model's window tables, which instances share, are
// counted here because this is the first instance.
void print_instance_memory() {
    talvo::clap::ClapProduct product(quorl::identity_record(), &quorl::create_kelvane);
    product.init("bench");
    const long long before = resident_bytes();
    const long long anonymous_before = resident_bytes("RssAnon:");
    {
        auto hosted = HostedPlugin::create(product.plugin_factory());
        if (!hosted) {
            std::printf("plugin_instance_resident_bytes: failed\n");
            return;
        }
        HostedPlugin& plugin = **hosted;
        for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
            if (!plugin.activate(rate, 512)) {
                std::printf("plugin_instance_resident_bytes: failed to activate at %.0f Hz\n", rate);
                return;
            }
            const auto frames = static_cast<std::size_t>(rate);
            std::vector<float> left(512), right(512), out_left(512), out_right(512);
            std::vector<talvo::clap_abi::clap_event_param_value_t> events{param_value_event(0, 16, 1.0),
                                                                          param_value_event(0, 103, -5.0)};
            for (std::size_t pos = 0; pos + 512 <= frames; pos += 512) {
                for (std::size_t i = 0; i < 512; ++i) {
                    const double t = static_cast<double>(pos + i) / rate;
                    left[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 196.0 * t));
                    right[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 247.0 * t));
                }
                float* in[] = {left.data(), right.data()};
                float* out[] = {out_left.data(), out_right.data()};
                plugin.process(in, out, 512, events);
                events.clear();
            }
            plugin.deactivate();
        }
        std::printf("plugin_instance_resident_bytes: %lld (%.1f MiB, all four rates prepared and run)\n",
                    resident_bytes() - before, static_cast<double>(resident_bytes() - before) / 1048576.0);
        // The instance's own memory alone, without the library's code pages
        // that running it first brings in.
        std::printf("plugin_instance_anonymous_bytes: %lld\n", resident_bytes("RssAnon:") - anonymous_before);
    }
}

}  // namespace

int main(int argc, char** argv) {
    print_instance_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

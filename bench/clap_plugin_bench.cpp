// Kelvane as a CLAP host drives it (adapter, runtime wrapper, logic), in
// 512-frame host blocks at 48 kHz, power on: CPU seconds per second of audio.
// Arg 0: drop changes per host block (each splits the block at its sample).
// Before the runs it prints the resident memory one instance adds once it
// has run a second of audio at each of its four prepared rates:
//   plugin_instance_resident_bytes: <bytes>
// and after them the time of each small host call (32 to 128 frames at 44.1,
// 48 and 96 kHz, the plucked chord and the sawtooth chords in true stereo,
// drop -5) against the call's budget. --only=small_buffers prints that table
// alone.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bench/call_times.hpp"
#include "bench/plucked_chord.hpp"
#include "bench/sawtooth_chords.hpp"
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

// The thread CPU time of each process call as a host makes it: activated
// with calls of exactly `block` frames, power on and drop -5 from the first
// call, in true stereo on the plucked chord and on the sawtooth chords (left
// and right detuned). Each pass runs a new instance over the same calls, so
// each call's time is the least over the passes (what other programs on a
// busy machine add to one pass drops out). Each row ends with the digest of
// the output.
constexpr double k_small_buffer_seconds = 10.0;
constexpr int k_small_buffer_passes = 5;
constexpr std::uint32_t k_plucked_seed = 20240611;

// Page faults (minor and major) of the calling thread so far.
long thread_page_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// One row of the table; false when the plug-in did not start.
bool print_small_buffer_row(talvo::clap::ClapProduct& product, const char* material, const quorl_bench::Signal& in,
                            std::uint32_t rate, std::uint32_t block) {
    std::vector<float> left(block), right(block), out_left(block), out_right(block);
    std::vector<double> times(in.left.size() / block, 1e300);
    std::vector<long> faulting_calls(k_small_buffer_passes, 0);
    quorl_bench::OutputDigest digest;
    for (int pass = 0; pass < k_small_buffer_passes; ++pass) {
        auto hosted = HostedPlugin::create(product.plugin_factory());
        if (!hosted || !(*hosted)->activate(rate, block, block)) {
            std::printf("  %-8s %5u Hz %3u frames: the plug-in did not start\n", material, rate, block);
            return false;
        }
        HostedPlugin& plugin = **hosted;
        const std::vector<talvo::clap_abi::clap_event_param_value_t> start{param_value_event(0, 16, 1.0),
                                                                           param_value_event(0, 103, -5.0)};
        for (std::size_t call = 0; call < times.size(); ++call) {
            std::copy_n(in.left.begin() + call * block, block, left.begin());
            std::copy_n(in.right.begin() + call * block, block, right.begin());
            float* inputs[] = {left.data(), right.data()};
            float* outputs[] = {out_left.data(), out_right.data()};
            const auto events =
                call == 0 ? std::span(start) : std::span<const talvo::clap_abi::clap_event_param_value_t>();
            const long faults_before = thread_page_faults();
            const double begin = quorl_bench::thread_cpu_seconds();
            plugin.process(inputs, outputs, block, events);
            times[call] = std::min(times[call], quorl_bench::thread_cpu_seconds() - begin);
            if (thread_page_faults() != faults_before) ++faulting_calls[pass];
            benchmark::DoNotOptimize(out_left.data());
            if (pass == 0) {
                digest.add(out_left);
                digest.add(out_right);
            }
        }
    }
    quorl_bench::print_call_times(material, rate, block, times, digest);
    long later = 0;
    for (int pass = 1; pass < k_small_buffer_passes; ++pass) later += faulting_calls[pass];
    if (faulting_calls[0] + later > 0)
        std::printf("    calls with page faults: %ld in the first pass, %ld in the %d later ones\n", faulting_calls[0],
                    later, k_small_buffer_passes - 1);
    return true;
}

void print_small_buffers() {
    std::printf(
        "\nsmall host buffers through the CLAP entry, true stereo, -5, thread CPU time per call (least of %d "
        "passes of %.0f s):\n",
        k_small_buffer_passes, k_small_buffer_seconds);
    static talvo::clap::ClapProduct product(quorl::identity_record(), &quorl::create_kelvane);
    product.init("bench");
    for (const bool rich : {false, true}) {
        for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
            const quorl_bench::Signal in =
                rich ? quorl_bench::sawtooth_chords(rate, k_small_buffer_seconds)
                     : quorl_bench::plucked_chord(rate, k_small_buffer_seconds, k_plucked_seed);
            for (std::uint32_t block : {32u, 64u, 128u}) {
                if (!print_small_buffer_row(product, rich ? "sawtooth" : "plucked", in, rate, block)) return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each section shows as soon as it is measured
    if (argc >= 2 && std::string(argv[argc - 1]) == "--only=small_buffers") {
        print_small_buffers();
        return 0;
    }
    print_instance_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_small_buffers();
    return 0;
}

// Cost of the whole amp-and-cab chain with the factory amp models and
// factory cabinet 1, in CPU seconds per second of audio, at 44.1, 48 and
// 96 kHz with 256-frame blocks, for identical and true-stereo guitar-like
// input; with the shares of the two amp paths, the cab and the effects (by
// the chain's own stage clock, wall time). Then, at 48 kHz with every unit
// on, a second of music against a second of the long silent tail that
// follows music: the tail must cost no more than the music.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bench/cpu_figures.hpp"
#include "engine/brisko_full/amp_cab_session.hpp"
#include "engine/brisko_full/cab_control.hpp"

namespace {

using namespace orvel_brisko_full;

constexpr std::size_t k_block = 256;
constexpr std::uint32_t k_rates[] = {44100, 48000, 96000};

std::map<std::string, AmpCabStageClock> g_clocks;

std::vector<float> plucks(std::uint32_t rate, double detune) {
    const double notes[] = {82.41, 110.0, 146.83, 98.0};
    std::vector<float> x(rate);
    for (std::size_t t = 0; t < x.size(); ++t) {
        const std::size_t n = t * 4 / x.size();
        const double s = static_cast<double>(t % (x.size() / 4)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) {
            v += std::sin(2.0 * std::numbers::pi * notes[n] * (1.0 + detune) * h * s) / h * std::exp(-s * (2.0 + h));
        }
        x[t] = static_cast<float>(0.25 * v);
    }
    return x;
}

void chain_run(benchmark::State& state, std::uint32_t rate, bool identical, const std::string& name) {
    const auto audio = *orvel_core::AudioSpec::create(rate, k_block, 2);
    auto mailbox = *prepare_brisko_full_cab_mailbox(audio);
    CabControl control(std::move(mailbox.control));
    auto chain = *BriskoFullAmpCabChain::prepare(audio, {}, std::move(mailbox.audio),
                                                 *prepare_brisko_full_factory_cab_bank(1, audio));
    const std::vector<float> in_left = plucks(rate, 0.0);
    const std::vector<float> in_right = identical ? in_left : plucks(rate, 0.003);
    std::vector<float> left(k_block), right(k_block);
    chain.stage_clock() = {};
    for (auto _ : state) {
        for (std::size_t at = 0; at + k_block <= in_left.size(); at += k_block) {
            std::copy_n(in_left.begin() + static_cast<std::ptrdiff_t>(at), k_block, left.begin());
            std::copy_n(in_right.begin() + static_cast<std::ptrdiff_t>(at), k_block, right.begin());
            benchmark::DoNotOptimize(chain.process_planar_in_place(left, right));
        }
    }
    g_clocks[name] = chain.stage_clock();
    state.counters["outputs_per_iteration"] = static_cast<double>(in_left.size() / k_block * k_block);
}

// Every unit of the chain and of its rack on: the amp-chain effects, the
// low-end synthesis, the rack's five units and all eleven children.
void every_unit_on(BriskoFullAmpCabChain& chain) {
    const auto live = [&chain](std::uint32_t host_id, float value) {
        chain.apply_live_control(*BriskoFullLiveControl::from_parameter_id(host_id, value));
    };
    live(k_gallowmere_master_host_id, 1.0f);
    for (const std::uint32_t rack_enable : {0u, 15u, 22u, 27u, 38u}) live(18 + rack_enable, 1.0f);
    for (std::uint32_t child_host_id = 92; child_host_id <= 102; ++child_host_id) live(child_host_id, 1.0f);
    using K = BriskoFullScalarControlKind;
    for (const auto& [kind, value] :
         {std::pair{K::EqLow, 0.8f}, {K::EqHigh, 0.3f}, {K::EqContour, 0.6f}, {K::Presence, 0.8f}}) {
        chain.apply_scalar_control(BriskoFullScalarControl{kind, false, value, 0});
    }
    chain.set_echo_target(0.4f);
    chain.set_doubler_target(0.5f);
    chain.set_depth_target(0.6f);
}

// A chain at 48 kHz with every unit on that has played a second of music
// and then, for the tail, `silence_seconds` of silence: its rack, cab and
// effects ring out toward the smallest numbers. Prepared once per case.
struct TailRig {
    CabControl control;
    BriskoFullAmpCabChain chain;
};

TailRig make_tail_rig(std::size_t silence_seconds) {
    constexpr std::uint32_t rate = 48000;
    const auto audio = *orvel_core::AudioSpec::create(rate, k_block, 2);
    auto mailbox = *prepare_brisko_full_cab_mailbox(audio);
    TailRig rig{CabControl(std::move(mailbox.control)),
                *BriskoFullAmpCabChain::prepare(audio, {}, std::move(mailbox.audio),
                                                *prepare_brisko_full_factory_cab_bank(1, audio))};
    every_unit_on(rig.chain);
    std::vector<float> left(k_block), right(k_block);
    const std::vector<float> music = plucks(rate, 0.0);
    for (std::size_t at = 0; at + k_block <= music.size(); at += k_block) {
        std::copy_n(music.begin() + static_cast<std::ptrdiff_t>(at), k_block, left.begin());
        std::copy_n(music.begin() + static_cast<std::ptrdiff_t>(at), k_block, right.begin());
        (void)rig.chain.process_planar_in_place(left, right);
    }
    for (std::size_t frames = 0; frames < silence_seconds * rate; frames += k_block) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        (void)rig.chain.process_planar_in_place(left, right);
    }
    return rig;
}

// One second of music (`tail` false) or of the long silent tail (`tail`
// true, after 60 s of silence) per iteration, every unit on.
void tail_run(benchmark::State& state, bool tail) {
    static TailRig music_rig = make_tail_rig(0);
    static TailRig tail_rig = make_tail_rig(60);
    BriskoFullAmpCabChain& chain = tail ? tail_rig.chain : music_rig.chain;
    const std::vector<float> music = plucks(48000, 0.0);
    const std::vector<float> silence(music.size(), 0.0f);
    const std::vector<float>& x = tail ? silence : music;
    std::vector<float> left(k_block), right(k_block);
    for (auto _ : state) {
        for (std::size_t at = 0; at + k_block <= x.size(); at += k_block) {
            std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), k_block, left.begin());
            std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), k_block, right.begin());
            benchmark::DoNotOptimize(chain.process_planar_in_place(left, right));
        }
    }
    state.counters["outputs_per_iteration"] = static_cast<double>(x.size() / k_block * k_block);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::uint32_t>> names;
    for (const std::uint32_t rate : k_rates) {
        for (const bool identical : {true, false}) {
            const std::string name = std::string(identical ? "identical_" : "stereo_") + std::to_string(rate);
            names.emplace_back(name, rate);
            benchmark::RegisterBenchmark(name.c_str(), [rate, identical, name](benchmark::State& s) {
                chain_run(s, rate, identical, name);
            })->Unit(benchmark::kMillisecond);
        }
    }
    for (const bool tail : {false, true}) {
        benchmark::RegisterBenchmark(tail ? "all_units_tail_48000" : "all_units_music_48000", [tail](
                                                                                                  benchmark::State& s) {
            tail_run(s, tail);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    bench_figures::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nCPU seconds per second of audio (blocks of %zu frames), with the shares of the parts:\n", k_block);
    for (const auto& [name, rate] : names) {
        const auto it = collector.figures.find(name);
        if (it == collector.figures.end() || it->second.outputs == 0) continue;
        const double per_second = it->second.cpu_seconds / (it->second.outputs / rate);
        const AmpCabStageClock& c = g_clocks[name];
        const double total = static_cast<double>(c.amp_ns + c.cab_ns + c.effects_ns);
        std::printf("%-16s %.5f  amp paths %4.1f%%  cab %4.1f%%  effects %4.1f%%\n", name.c_str(), per_second,
                    100.0 * c.amp_ns / total, 100.0 * c.cab_ns / total, 100.0 * c.effects_ns / total);
    }
    const auto music = collector.figures.find("all_units_music_48000");
    const auto tail = collector.figures.find("all_units_tail_48000");
    if (music != collector.figures.end() && tail != collector.figures.end() && music->second.outputs > 0 &&
        tail->second.outputs > 0) {
        const double music_cost = music->second.cpu_seconds / (music->second.outputs / 48000.0);
        const double tail_cost = tail->second.cpu_seconds / (tail->second.outputs / 48000.0);
        std::printf("\nEvery unit on, 48 kHz: music %.5f, silent tail %.5f CPU s per s (tail / music %.3f)\n",
                    music_cost, tail_cost, tail_cost / music_cost);
    }
    benchmark::Shutdown();
    return 0;
}

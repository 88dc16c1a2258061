// CPU seconds per second of stereo audio (realtime_factor) of the effects
// rack's units and primitives, on 10 s of synthesised stereo guitar at 48 kHz
// processed in 512-frame blocks, the way a host drives them. When the whole
// rack ran, a last line scripts can read:
//   rack_all_on_cpu_s_per_s: <CPU s per audio s>

#include <benchmark/benchmark.h>

#include <time.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/plucked_chord.hpp"
#include "effects/amp_chain/depth.hpp"
#include "effects/amp_chain/doubler.hpp"
#include "effects/amp_chain/echo.hpp"
#include "effects/amp_chain/eq_contour.hpp"
#include "effects/amp_chain/gallowmere.hpp"
#include "effects/amp_chain/gallowmere_dynamics.hpp"
#include "effects/amp_chain/output.hpp"
#include "effects/amp_chain/presence.hpp"
#include "effects/suite/delay_v2.hpp"
#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/modulation_v2.hpp"
#include "effects/suite/params.hpp"
#include "effects/suite/post_eq_v2.hpp"
#include "effects/suite/rack.hpp"
#include "effects/suite/reverb_v2.hpp"

namespace {

namespace fx = orvel_full_effects_suite;

constexpr double k_seconds = 10.0;
constexpr std::uint32_t k_rate = 48000;
constexpr std::size_t k_block = 512;
constexpr std::uint32_t k_seed = 20240611;

const quorl_bench::Signal& material() {
    static const quorl_bench::Signal signal = quorl_bench::plucked_chord(k_rate, k_seconds, k_seed);
    return signal;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Runs `process(left, right)` over the whole material in host blocks, copied
// in first as a host would hand them over, and reports the CPU seconds spent
// per second of audio.
// The whole rack's figure, once rack_all_on has run (0 before).
double g_rack_all_on = 0.0;

template <typename Process>
double run_material(benchmark::State& state, Process&& process) {
    const auto& in = material();
    const std::size_t frames = in.left.size();
    std::vector<float> left(k_block), right(k_block);
    double cpu = 0.0;
    std::uint64_t passes = 0;
    for (auto _ : state) {
        const double start = process_cpu_seconds();
        for (std::size_t at = 0; at < frames; at += k_block) {
            const std::size_t n = std::min(k_block, frames - at);
            std::copy_n(in.left.begin() + static_cast<std::ptrdiff_t>(at), n, left.begin());
            std::copy_n(in.right.begin() + static_cast<std::ptrdiff_t>(at), n, right.begin());
            process(std::span<float>(left.data(), n), std::span<float>(right.data(), n));
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
        cpu += process_cpu_seconds() - start;
        ++passes;
    }
    const double factor = cpu / (static_cast<double>(passes) * k_seconds);
    state.counters["realtime_factor"] = factor;
    return factor;
}

// One peaking section per channel with steady coefficients.
void dsp_smoothed_biquad(benchmark::State& state) {
    const double w0 = 2.0 * std::numbers::pi * 1000.0 / k_rate;
    const double a = std::pow(10.0, 6.0 / 40.0), alpha = std::sin(w0) / 2.0, a0 = 1.0 + alpha / a;
    const fx::BiquadCoefficients c{
        static_cast<float>((1.0 + alpha * a) / a0), static_cast<float>(-2.0 * std::cos(w0) / a0),
        static_cast<float>((1.0 - alpha * a) / a0), static_cast<float>(-2.0 * std::cos(w0) / a0),
        static_cast<float>((1.0 - alpha / a) / a0)};
    fx::SmoothedBiquad l(c), r(c);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = l.process(left[i]);
            right[i] = r.process(right[i]);
        }
    });
}
BENCHMARK(dsp_smoothed_biquad)->Unit(benchmark::kMillisecond);

// A stereo delay line read with a slowly moving four-point interpolated delay.
void dsp_delay_read(benchmark::State& state) {
    fx::StereoDelayBuffer buffer(fx::duration_frames(k_rate, 40.0f) + 4);
    float phase = 0.0f;
    const float step = 2.0f * std::numbers::pi_v<float> * 0.5f / static_cast<float>(k_rate);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float d = 720.0f + 240.0f * sinf(phase);
            phase += step;
            if (phase > 2.0f * std::numbers::pi_v<float>) phase -= 2.0f * std::numbers::pi_v<float>;
            buffer.write(left[i], right[i]);
            left[i] = 0.5f * (left[i] + buffer.read_left(d));
            right[i] = 0.5f * (right[i] + buffer.read_right(d));
        }
    });
}
BENCHMARK(dsp_delay_read)->Unit(benchmark::kMillisecond);

fx::FullEffectsParameters record(std::initializer_list<std::pair<fx::FullEffectsParameterId, float>> writes) {
    auto p = fx::FullEffectsParameters::default_parameters();
    for (const auto& [id, v] : writes) (void)p.set_normalized(id, v);
    return p;
}

// The post EQ on, its bands at +-6 dB.
fx::FullEffectsParameters eq_at_six_db() {
    using Id = fx::FullEffectsParameterId;
    return record({{Id::PostEqEnabled, 1.0f},
                   {Id::PostEqBand1Gain, 0.75f},
                   {Id::PostEqBand2Gain, 0.25f},
                   {Id::PostEqBand3Gain, 0.75f},
                   {Id::PostEqBand4Gain, 0.25f}});
}

// Both post EQ lanes, frame by frame.
void rack_post_eq(benchmark::State& state) {
    const auto p = eq_at_six_db();
    fx::EqLane l(k_rate, p), r(k_rate, p);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = l.process(left[i]);
            right[i] = r.process(right[i]);
        }
    });
}
BENCHMARK(rack_post_eq)->Unit(benchmark::kMillisecond);

// The same lanes at rest, both at once as the rack runs them.
void rack_post_eq_steady_pair(benchmark::State& state) {
    const auto p = eq_at_six_db();
    fx::EqLane l(k_rate, p), r(k_rate, p);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        fx::EqLane::process_steady_pair(l, r, left.data(), right.data(), left.size());
    });
}
BENCHMARK(rack_post_eq_steady_pair)->Unit(benchmark::kMillisecond);

// The modulation unit with all four children on at mix 0.5.
void rack_modulation(benchmark::State& state) {
    using Id = fx::FullEffectsParameterId;
    fx::PreparedModulationV2 unit(k_rate, record({{Id::ModEnabled, 1.0f}, {Id::ModMix, 0.5f}}));
    unit.set_child_enables(0x01010101u);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        if (!unit.begin_block(left.size())) return;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const auto [l, r] = unit.process_sample(left[i], right[i]);
            left[i] = l;
            right[i] = r;
        }
    });
}
BENCHMARK(rack_modulation)->Unit(benchmark::kMillisecond);

// Runs a unit's block start (announcing the block's length where the unit
// takes it, as the rack does) and frames in place.
template <typename Unit>
void process_unit(Unit& unit, std::span<float> left, std::span<float> right) {
    bool runs;
    if constexpr (requires { unit.begin_block(left.size()); })
        runs = unit.begin_block(left.size());
    else
        runs = unit.begin_block();
    if (!runs) return;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto [l, r] = unit.process_sample(left[i], right[i]);
        left[i] = l;
        right[i] = r;
    }
}

// All three echo lines on, feedback 0.5, modulation 0.15.
void rack_delay(benchmark::State& state) {
    using Id = fx::FullEffectsParameterId;
    fx::PreparedDelayV2 unit(
        k_rate, record({{Id::DelayEnabled, 1.0f}, {Id::DelayFeedback, 0.5f / 0.92f}, {Id::DelayModulation, 0.15f}}));
    unit.set_child_enables(0x010101u);
    run_material(state, [&](std::span<float> left, std::span<float> right) { process_unit(unit, left, right); });
}
BENCHMARK(rack_delay)->Unit(benchmark::kMillisecond);

// All four reverbs on with modulation 0.2, so every line gain is recomputed every frame.
void rack_reverb(benchmark::State& state) {
    using Id = fx::FullEffectsParameterId;
    fx::PreparedReverbV2 unit(k_rate, record({{Id::ReverbEnabled, 1.0f}, {Id::ReverbModulation, 0.2f}}));
    unit.set_child_enables(0x01010101u);
    run_material(state, [&](std::span<float> left, std::span<float> right) { process_unit(unit, left, right); });
}
BENCHMARK(rack_reverb)->Unit(benchmark::kMillisecond);

// Delay then reverb on for 1 s of chord, then 9 s of exact silence with both
// sends switched off: what decaying tails cost. With flush_to_zero set, the
// calls run with flush-to-zero and denormals-are-zero, as the plug-in wrapper
// runs them; without, in the default floating-point mode.
void rack_tail(benchmark::State& state) {
    using Id = fx::FullEffectsParameterId;
    const bool flush_to_zero = state.range(0) != 0;
    const auto on = record({{Id::DelayEnabled, 1.0f}, {Id::ReverbEnabled, 1.0f}, {Id::DelayFeedback, 0.5f}});
    const auto off = record({{Id::DelayFeedback, 0.5f}});
    const auto& chord = material();
    const std::size_t frames = chord.left.size();
    std::vector<float> left(k_block), right(k_block);
    double cpu = 0.0;
    std::uint64_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fx::PreparedDelayV2 delay(k_rate, on);
        fx::PreparedReverbV2 reverb(k_rate, on);
        state.ResumeTiming();
        const unsigned saved = _mm_getcsr();
        const double start = process_cpu_seconds();
        bool sending = true;
        for (std::size_t at = 0; at < frames; at += k_block) {
            const std::size_t n = std::min(k_block, frames - at);
            if (sending && at >= k_rate) {
                delay.set_parameters(off);
                reverb.set_parameters(off);
                sending = false;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const bool sounding = at + i < k_rate;
                left[i] = sounding ? chord.left[at + i] : 0.0f;
                right[i] = sounding ? chord.right[at + i] : 0.0f;
            }
            if (flush_to_zero) _mm_setcsr(saved | 0x8040u);  // FTZ and DAZ
            process_unit(delay, std::span<float>(left.data(), n), std::span<float>(right.data(), n));
            process_unit(reverb, std::span<float>(left.data(), n), std::span<float>(right.data(), n));
            if (flush_to_zero) _mm_setcsr(saved);
            benchmark::DoNotOptimize(left.data());
        }
        cpu += process_cpu_seconds() - start;
        ++passes;
    }
    state.counters["realtime_factor"] = cpu / (static_cast<double>(passes) * k_seconds);
    state.SetLabel(flush_to_zero ? "ftz_daz" : "default_fp_mode");
}
BENCHMARK(rack_tail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole rack: EQ on, every unit and every child on.
fx::PreparedFullEffectsRack rack_with_every_unit_on() {
    using Id = fx::FullEffectsParameterId;
    auto rack = fx::PreparedFullEffectsRack::prepare(k_block, k_rate,
                                                     record({{Id::PostEqEnabled, 1.0f},
                                                             {Id::PostEqBand1Gain, 0.75f},
                                                             {Id::PostEqBand3Gain, 0.25f},
                                                             {Id::ModEnabled, 1.0f},
                                                             {Id::ModMix, 0.5f},
                                                             {Id::DoublerEnabled, 1.0f},
                                                             {Id::DelayEnabled, 1.0f},
                                                             {Id::DelayFeedback, 0.5f / 0.92f},
                                                             {Id::ReverbEnabled, 1.0f}}))
                    .value();
    rack.set_child_enables(0x01010101u, 0x010101u, 0x01010101u);
    return rack;
}

void rack_all_on(benchmark::State& state) {
    auto rack = rack_with_every_unit_on();
    g_rack_all_on = run_material(
        state, [&](std::span<float> left, std::span<float> right) { (void)rack.process_planar_in_place(left, right); });
}
BENCHMARK(rack_all_on)->Unit(benchmark::kMillisecond);

// The whole rack called directly, in the caller's default floating-point
// mode, every unit on: 10 s of music (argument 0) against 10 s of the long
// silent tail that follows a second of music and 60 s of silence
// (argument 1), the tail continuing from pass to pass. The rack's own call
// decides what a tail costs; the last lines give both and their ratio.
double g_rack_music = 0.0, g_rack_tail = 0.0;

void rack_direct_tail(benchmark::State& state) {
    const bool tail = state.range(0) != 0;
    if (!tail) {
        auto rack = rack_with_every_unit_on();
        g_rack_music = run_material(state, [&](std::span<float> left, std::span<float> right) {
            (void)rack.process_planar_in_place(left, right);
        });
        state.SetLabel("music");
        return;
    }
    static fx::PreparedFullEffectsRack rack = [] {
        auto rig = rack_with_every_unit_on();
        const auto& chord = material();
        std::vector<float> left(k_block), right(k_block);
        for (std::size_t at = 0; at < std::size_t{61} * k_rate; at += k_block) {
            for (std::size_t i = 0; i < k_block; ++i) {
                const bool sounding = at + i < k_rate;
                left[i] = sounding ? chord.left[at + i] : 0.0f;
                right[i] = sounding ? chord.right[at + i] : 0.0f;
            }
            (void)rig.process_planar_in_place(left, right);
        }
        return rig;
    }();
    std::vector<float> left(k_block), right(k_block);
    double cpu = 0.0;
    std::uint64_t passes = 0;
    for (auto _ : state) {
        const double start = process_cpu_seconds();
        for (std::size_t at = 0; at < material().left.size(); at += k_block) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            (void)rack.process_planar_in_place(left, right);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
        cpu += process_cpu_seconds() - start;
        ++passes;
    }
    g_rack_tail = cpu / (static_cast<double>(passes) * k_seconds);
    state.counters["realtime_factor"] = g_rack_tail;
    state.SetLabel("silent_tail");
}
BENCHMARK(rack_direct_tail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The default record: every unit idle.
void rack_idle(benchmark::State& state) {
    auto rack =
        fx::PreparedFullEffectsRack::prepare(k_block, k_rate, fx::FullEffectsParameters::default_parameters()).value();
    run_material(
        state, [&](std::span<float> left, std::span<float> right) { (void)rack.process_planar_in_place(left, right); });
}
BENCHMARK(rack_idle)->Unit(benchmark::kMillisecond);

// The floor an idle rack is measured against: check each sample and copy it.
void copy_floor(benchmark::State& state) {
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float l = left[i], r = right[i];
            left[i] = std::isfinite(l) ? l : 0.0f;
            right[i] = std::isfinite(r) ? r : 0.0f;
        }
    });
}
BENCHMARK(copy_floor)->Unit(benchmark::kMillisecond);

}  // namespace

// The amp-chain stages at 48 kHz stereo, each with its parameters set so that
// it does its full work: output safety at +3 dB (clipping the loud strums),
// presence at 0.8, and two mono EQ contours (one per channel) with the
// contour at 1 and every band away from 0.5.
namespace {

orvel_core::AudioSpec amp_chain_spec(std::uint16_t lanes) {
    return *orvel_core::AudioSpec::create(k_rate, k_block, lanes);
}

void amp_output_safety(benchmark::State& state) {
    auto stage = *orvel_full_dsp::PreparedFullOutputSafety::prepare(amp_chain_spec(2));
    stage.try_set_target_db(3.0f);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        (void)stage.process_planar_in_place(left, right);
    });
}
BENCHMARK(amp_output_safety)->Unit(benchmark::kMillisecond);

void amp_presence(benchmark::State& state) {
    auto stage = *orvel_full_dsp::PreparedFullPresence::prepare(amp_chain_spec(2),
                                                                *orvel_full_dsp::FullPresenceControl::create(0.8f));
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        (void)stage.process_planar_in_place(left, right);
    });
}
BENCHMARK(amp_presence)->Unit(benchmark::kMillisecond);

void amp_eq_contour(benchmark::State& state) {
    const auto parameters = *orvel_full_dsp::make_eq_contour_parameters(0.7f, 0.4f, 0.6f, 0.3f, 1.0f);
    auto left_stage = *orvel_full_dsp::PreparedFullEqContour::prepare(amp_chain_spec(1), parameters);
    auto right_stage = *orvel_full_dsp::PreparedFullEqContour::prepare(amp_chain_spec(1), parameters);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        left_stage.process_block(left);
        right_stage.process_block(right);
    });
}
BENCHMARK(amp_eq_contour)->Unit(benchmark::kMillisecond);

// The echo and the doubler at amount 1 (argument 100) and at amount 0
// (argument 0), where they should cost next to nothing.
void amp_echo(benchmark::State& state) {
    const float amount = static_cast<float>(state.range(0)) / 100.0f;
    auto stage =
        *orvel_full_dsp::PreparedFullEcho::prepare(amp_chain_spec(2), *orvel_full_dsp::FullEchoAmount::create(amount));
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        (void)stage.process_planar_in_place(left, right);
    });
}
BENCHMARK(amp_echo)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond);

void amp_doubler(benchmark::State& state) {
    const float amount = static_cast<float>(state.range(0)) / 100.0f;
    auto stage = *orvel_full_dsp::PreparedFullDoubler::prepare(amp_chain_spec(2),
                                                               *orvel_full_dsp::FullDoublerAmount::create(amount));
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        (void)stage.process_planar_in_place(left, right);
    });
}
BENCHMARK(amp_doubler)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond);

// The depth engine on its own signal at amount 1 (the analysis runs all the
// time on the chord), and at amount 0 (amp_depth_off).
void amp_depth(benchmark::State& state) {
    auto stage =
        *orvel_full_dsp::PreparedFullDepth::prepare(amp_chain_spec(2), *orvel_full_dsp::FullDepthAmount::create(1.0f));
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        (void)stage.process_planar_in_place(left, right);
    });
}
BENCHMARK(amp_depth)->Unit(benchmark::kMillisecond);

void amp_depth_off(benchmark::State& state) {
    auto stage =
        *orvel_full_dsp::PreparedFullDepth::prepare(amp_chain_spec(2), *orvel_full_dsp::FullDepthAmount::create(0.0f));
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        (void)stage.process_planar_in_place(left, right);
    });
}
BENCHMARK(amp_depth_off)->Unit(benchmark::kMillisecond);

// The low-end synthesis on its own signal as sidechain with the linked
// compressor, amount 1; and the separate three-band dynamics.
void amp_gallowmere(benchmark::State& state) {
    auto stage = *orvel_full_dsp::PreparedFullGallowmere::prepare(amp_chain_spec(2),
                                                                  *orvel_full_dsp::FullDepthAmount::create(1.0f));
    std::vector<float> sidechain_left(k_block), sidechain_right(k_block);
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        std::copy(left.begin(), left.end(), sidechain_left.begin());
        std::copy(right.begin(), right.end(), sidechain_right.begin());
        (void)stage.process_sidechain_planar_in_place(std::span(sidechain_left).first(left.size()),
                                                      std::span(sidechain_right).first(right.size()), left, right);
    });
}
BENCHMARK(amp_gallowmere)->Unit(benchmark::kMillisecond);

void amp_gallowmere_dynamics(benchmark::State& state) {
    auto stage = *orvel_full_dsp::PreparedFullGallowmereDynamics::prepare(amp_chain_spec(2));
    run_material(state, [&](std::span<float> left, std::span<float> right) {
        (void)stage.process_planar_in_place(left, right);
    });
}
BENCHMARK(amp_gallowmere_dynamics)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rack_all_on > 0.0) std::printf("rack_all_on_cpu_s_per_s: %.6f\n", g_rack_all_on);
    if (g_rack_music > 0.0 && g_rack_tail > 0.0) {
        std::printf("rack_direct music %.6f, silent tail %.6f CPU s per s (tail / music %.3f)\n", g_rack_music,
                    g_rack_tail, g_rack_tail / g_rack_music);
    }
    return 0;
}

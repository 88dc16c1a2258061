/*
 * Computes biquad coefficients for the six post EQ sections from normalized parameters, then runs
 * them over audio or evaluates their combined response. The lanes and post_eq_response_db both
 * take their coefficients from design_post_eq, so sound and display share one set of designs. A
 * lane stores its sections in EqSection order but runs them in k_eq_processing_order. The paired
 * loop works on local copies of the section state and writes them back at the end, so both lanes
 * must be steady before the call.
 */
#include "effects/suite/post_eq_v2.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pitch/core/audio_spec.hpp"
#include "platform/cpu_dispatch.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

constexpr double k_sqrt2 = std::numbers::sqrt2;

struct Angle {
    double s;
    double c;
};

// The angle is 2 pi f / rate, so 12000 Hz at a rate of 48000 gives pi / 2. The clamp to 0.45 of
// the rate keeps the angle below pi and the sine positive, so alpha in the designs is positive
// too.
Angle angle_of(std::uint32_t rate, float clamped_hz) noexcept {
    const double w = 2.0 * std::numbers::pi * static_cast<double>(clamped_hz) / static_cast<double>(rate);
    return {std::sin(w), std::cos(w)};
}

// Dividing by a0 gives the recursion a leading coefficient of 1, which is why only five values are
// kept. The division runs in double, and each result is rounded to float once.
BiquadCoefficients normalized(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

// Maps v to 20..300 Hz. With Q = 1 / sqrt 2, alpha = sin / (2 Q) becomes sin / sqrt 2. The three
// numerator terms add up to zero, which blocks a constant signal.
EqSectionDesign high_pass(std::uint32_t rate, float v) noexcept {
    const float f = clamp_frequency(rate, 20.0f * powf(15.0f, v));
    const Angle w = angle_of(rate, f);
    const double alpha = w.s / k_sqrt2;
    return {f, 1.0 / k_sqrt2,
            normalized((1.0 + w.c) / 2.0, -(1.0 + w.c), (1.0 + w.c) / 2.0, 1.0 + alpha, -2.0 * w.c, 1.0 - alpha)};
}

// Maps v to 3000..22000 Hz before the clamp, which at a rate of 44100 stops it at 19845 Hz.
// Numerator and denominator both sum to 2 (1 - cos), so a constant signal passes with a gain of 1.
EqSectionDesign low_pass(std::uint32_t rate, float v) noexcept {
    const float f = clamp_frequency(rate, 3000.0f * powf(22.0f / 3.0f, v));
    const Angle w = angle_of(rate, f);
    const double alpha = w.s / k_sqrt2;
    return {f, 1.0 / k_sqrt2,
            normalized((1.0 - w.c) / 2.0, 1.0 - w.c, (1.0 - w.c) / 2.0, 1.0 + alpha, -2.0 * w.c, 1.0 - alpha)};
}

EqSectionDesign peaking(std::uint32_t rate, float mapped_hz, float gain_v, float q_v) noexcept {
    const float f = clamp_frequency(rate, mapped_hz);
    const Angle w = angle_of(rate, f);
    // The range is -12 to 12 dB. At gain_v = 0.5 the gain is 0 dB and a is 1, so numerator and
    // denominator match and the section leaves the signal as it is.
    const float gain_db = std::fmaf(24.0f, gain_v, -12.0f);
    // The divisor is 40 because a is applied to the numerator and its inverse to the denominator,
    // which makes the peak gain a squared: 12 dB gives a of about 2 and a gain of about 4.
    const double a = std::pow(10.0, static_cast<double>(gain_db) / 40.0);
    // For q_v in 0..1 this runs from 0.3 to about 8.
    const double q = std::max(0.05, 0.3 * std::pow(26.666666, static_cast<double>(q_v)));
    const double alpha = w.s / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    return {f, q, normalized(1.0 + alpha * a, -2.0 * w.c, 1.0 - alpha * a, a0, -2.0 * w.c, 1.0 - alpha / a)};
}

}  // namespace

// The entries must stay in EqSection order, because callers index the result by that enum. The
// bands cover 40..450, 120..1800, 500..7000 and 2000..16000 Hz before the clamp.
std::array<EqSectionDesign, k_eq_sections> design_post_eq(std::uint32_t rate, const FullEffectsParameters& p) noexcept {
    return {
        peaking(rate, 40.0f * powf(11.25f, p[Id::PostEqBand1Frequency]), p[Id::PostEqBand1Gain], p[Id::PostEqBand1Q]),
        peaking(rate, 120.0f * powf(15.0f, p[Id::PostEqBand2Frequency]), p[Id::PostEqBand2Gain], p[Id::PostEqBand2Q]),
        peaking(rate, 500.0f * powf(14.0f, p[Id::PostEqBand3Frequency]), p[Id::PostEqBand3Gain], p[Id::PostEqBand3Q]),
        peaking(rate, 2000.0f * powf(8.0f, p[Id::PostEqBand4Frequency]), p[Id::PostEqBand4Gain], p[Id::PostEqBand4Q]),
        high_pass(rate, p[Id::PostEqHighPass]),
        low_pass(rate, p[Id::PostEqLowPass]),
    };
}

float section_response_db(const BiquadCoefficients& k, std::uint32_t rate, double frequency_hz) noexcept {
    const double w = 2.0 * std::numbers::pi * frequency_hz / static_cast<double>(rate);
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    const double b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2;
    const double num_re = b0 + b1 * c1 + b2 * c2;
    // The imaginary parts are taken without their minus sign, which vanishes when they are
    // squared.
    const double num_im = b1 * s1 + b2 * s2;
    const double den_re = 1.0 + a1 * c1 + a2 * c2;
    const double den_im = a1 * s1 + a2 * s2;
    // The floors keep the logarithm and the division finite. A numerator of zero over a
    // denominator of 1 reads as -200 dB.
    const double num = std::max(num_re * num_re + num_im * num_im, 1e-20);
    const double den = std::max(den_re * den_re + den_im * den_im, 1e-20);
    return static_cast<float>(10.0 * std::log10(num / den));
}

std::optional<float> post_eq_response_db(const FullEffectsParameters& params, std::uint32_t rate,
                                         float frequency_hz) noexcept {
    if (!orvel_core::is_supported_sample_rate(rate)) return std::nullopt;
    if (!std::isfinite(frequency_hz) || !(frequency_hz > 0.0f)) return std::nullopt;
    if (static_cast<double>(frequency_hz) >= static_cast<double>(rate) / 2.0) return std::nullopt;
    const auto designs = design_post_eq(rate, params);
    float sum = 0.0f;
    // Sections in series multiply their gains, so their decibels add. Float addition depends on
    // order, and a fixed order keeps the result repeatable.
    for (EqSection s : k_eq_processing_order)
        sum += section_response_db(designs[static_cast<std::size_t>(s)].coefficients, rate, frequency_hz);
    return sum;
}

EqLane::EqLane(std::uint32_t rate, const FullEffectsParameters& params) noexcept {
    const auto designs = design_post_eq(rate, params);
    for (std::size_t i = 0; i < k_eq_sections; ++i) sections_[i] = SmoothedBiquad(designs[i].coefficients);
}

void EqLane::set_parameters(std::uint32_t rate, const FullEffectsParameters& params,
                            std::uint32_t ramp_frames) noexcept {
    // All six sections are redesigned whichever parameter changed.
    const auto designs = design_post_eq(rate, params);
    for (std::size_t i = 0; i < k_eq_sections; ++i) sections_[i].set_coefficients(designs[i].coefficients, ramp_frames);
}

void EqLane::reset() noexcept {
    for (SmoothedBiquad& s : sections_) s.reset();
}

// process_steady_pair reads the coefficients once per call, so it is valid only while this is
// true. The rack checks both lanes and otherwise runs process() sample by sample.
bool EqLane::steady() const noexcept {
    bool steady = true;
    for (const SmoothedBiquad& s : sections_) steady = steady && s.ramps_at_rest();
    return steady;
}

namespace {

// A section at rest, with SmoothedBiquad::process's arithmetic.
struct SteadySection {
    double b0, b1, b2, a1, a2, s1, s2;

    static SteadySection of(const SmoothedBiquad& section) noexcept {
        const BiquadCoefficients c = section.current();
        return {c.b0, c.b1, c.b2, c.a1, c.a2, section.s1(), section.s2()};
    }
    float process(float x) noexcept {
        const double xd = x;
        // The order matters: y needs the old s1, and the new s1 needs the old s2. The feedback
        // uses y in double, and only the returned sample is rounded to float.
        const double y = std::fma(b0, xd, s1);
        s1 = std::fma(b1, xd, s2) - a1 * y;
        s2 = b2 * xd - a2 * y;
        return static_cast<float>(y);
    }
};

}  // namespace

// Step k runs section j (in processing order) on frame k - j, which section
// j - 1 finished in step k - 1, for both lanes: twelve recursions side by
// side. Where the processor has fused multiply-add, std::fma is one
// instruction instead of a library call (the same exactly rounded result).
[[gnu::always_inline]] inline void EqLane::process_steady_pair_loop(EqLane& left, EqLane& right, float* left_samples,
                                                                    float* right_samples, std::size_t frames) noexcept {
    constexpr std::size_t k_sections = k_eq_sections;
    constexpr std::size_t k_chunk = 64;
    std::array<SteadySection, k_sections> l, r;
    // Entry j is the j-th section to run, so l[0] is the high pass from storage slot 4.
    for (std::size_t j = 0; j < k_sections; ++j) {
        l[j] = SteadySection::of(left.section(k_eq_processing_order[j]));
        r[j] = SteadySection::of(right.section(k_eq_processing_order[j]));
    }
    // The section states carry over from chunk to chunk, so the chunk borders do not affect the
    // output.
    for (std::size_t at = 0; at < frames; at += k_chunk) {
        const std::size_t n = std::min(k_chunk, frames - at);
        float* x_l = left_samples + at;
        float* x_r = right_samples + at;
        // Row j: section j's outputs; the last row is written back.
        std::array<std::array<float, k_chunk>, k_sections> y_l, y_r;
        // The last section trails the first by five frames, so n frames take n + 5 steps: 69 for a
        // full chunk of 64.
        for (std::size_t step = 0; step < n + k_sections - 1; ++step) {
#pragma GCC unroll 6
            for (std::size_t j = 0; j < k_sections; ++j) {
                // Skips sections that have no frame yet at the start or none left at the end. The
                // first test also keeps step - j from wrapping below zero.
                if (step < j || step - j >= n) continue;
                const std::size_t t = step - j;
                y_l[j][t] = l[j].process(j == 0 ? x_l[t] : y_l[j - 1][t]);
                y_r[j][t] = r[j].process(j == 0 ? x_r[t] : y_r[j - 1][t]);
            }
        }
        copy_samples(y_l[k_sections - 1].data(), n, x_l);
        copy_samples(y_r[k_sections - 1].data(), n, x_r);
    }
    // Hands the filter history back to the lanes, or the next call would continue from stale
    // state. The coefficients have not changed and need no copy.
    for (std::size_t j = 0; j < k_sections; ++j) {
        left.sections_[static_cast<std::size_t>(k_eq_processing_order[j])].set_state(l[j].s1, l[j].s2);
        right.sections_[static_cast<std::size_t>(k_eq_processing_order[j])].set_state(r[j].s1, r[j].s2);
    }
}

// The lanes must be two different objects, since both states are loaded at the start and stored
// separately at the end.
void EqLane::process_steady_pair(EqLane& left, EqLane& right, float* left_samples, float* right_samples,
                                 std::size_t frames) noexcept {
    platform::run_cloned<&EqLane::process_steady_pair_loop>(left, right, left_samples, right_samples, frames);
}

}  // namespace orvel_full_effects_suite

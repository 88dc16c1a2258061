/*
 * Turns a frequency, and for some filters a gain in dB, into second-order section coefficients.
 * The work stays in double from the angle given by omega until normalised narrows the results to
 * float. Peak and shelf designs hand target_of a function of A, which it evaluates at A = 1 for
 * the rest set and again at the real gain unless that is 0 dB.
 */
#include "effects/amp_chain/designs.hpp"

#include <cmath>
#include <numbers>

namespace orvel_full_dsp {
namespace {

// 1/S - 1 for the slope S = 0.75, as the double the design uses.
constexpr double k_inverse_slope_less_one = 0.33333333333333326;

// Callers must keep the frequency above 0 and below half the rate: w then lies between 0 and pi,
// so sin w and alpha stay positive, as stable sections need.
double omega(std::uint32_t sample_rate_hz, double frequency_hz) noexcept {
    return 2.0 * std::numbers::pi * frequency_hz / static_cast<double>(sample_rate_hz);
}

// Divides by 40, not 20, because the full gain of a peak or shelf is A squared: +6 dB gives A =
// 1.413, whose square is 1.995.
double amplitude(double gain_db) noexcept { return std::pow(10.0, gain_db / 40.0); }

SectionCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    return SectionCoefficients{static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
                               static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

// A and 1/A give the same sum, so a boost and an equal cut share one alpha. At A = 1 the root is
// 1.633 and alpha is 0.816 sin w.
double shelf_alpha(double w, double a) noexcept {
    return std::sin(w) / 2.0 * std::sqrt((a + 1.0 / a) * k_inverse_slope_less_one + 2.0);
}

}  // namespace

namespace {

SectionCoefficients peak_coefficients(double w, double two_q, double a) noexcept {
    const double alpha = std::sin(w) / two_q;
    const double cos_w = std::cos(w);
    // Swapping A for 1/A exchanges numerator and denominator, so a cut undoes an equal boost up to
    // rounding.
    return normalised(1.0 + alpha * a, -2.0 * cos_w, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cos_w, 1.0 - alpha / a);
}

// The low shelf; the high shelf is the same form with cos w and the odd
// coefficients negated (`mirror` = -1), which changes no rounding.
SectionCoefficients shelf_coefficients(double w, double a, double mirror) noexcept {
    // Negating cos w amounts to using pi - w, whose sine is the same, so alpha needs no mirroring.
    const double c = mirror * std::cos(w);
    const double two_root_a_alpha = 2.0 * std::sqrt(a) * shelf_alpha(w, a);
    return normalised(a * ((a + 1.0) - (a - 1.0) * c + two_root_a_alpha),
                      mirror * (2.0 * a * ((a - 1.0) - (a + 1.0) * c)),
                      a * ((a + 1.0) - (a - 1.0) * c - two_root_a_alpha), (a + 1.0) + (a - 1.0) * c + two_root_a_alpha,
                      mirror * (-2.0 * ((a - 1.0) + (a + 1.0) * c)), (a + 1.0) + (a - 1.0) * c - two_root_a_alpha);
}

// The target of a gain whose coefficients `design(A)` gives: identity at
// exactly 0 dB; the 0 dB design (A = 1) as its rest either way.
template <typename Design>
SectionTarget target_of(double gain_db, Design design) noexcept {
    const SectionCoefficients rest = design(1.0);
    if (gain_db == 0.0) return SectionTarget{SectionCoefficients{}, true, rest};
    return SectionTarget{design(amplitude(gain_db)), false, rest};
}

SectionTarget design_shelf(std::uint32_t sample_rate_hz, double frequency_hz, double gain_db, double mirror) noexcept {
    const double w = omega(sample_rate_hz, frequency_hz);
    return target_of(gain_db, [&](double a) { return shelf_coefficients(w, a, mirror); });
}

}  // namespace

SectionTarget design_peak(std::uint32_t sample_rate_hz, double frequency_hz, double two_q, double gain_db) noexcept {
    const double w = omega(sample_rate_hz, frequency_hz);
    return target_of(gain_db, [&](double a) { return peak_coefficients(w, two_q, a); });
}

SectionTarget design_low_shelf(std::uint32_t sample_rate_hz, double frequency_hz, double gain_db) noexcept {
    return design_shelf(sample_rate_hz, frequency_hz, gain_db, 1.0);
}

SectionTarget design_high_shelf(std::uint32_t sample_rate_hz, double frequency_hz, double gain_db) noexcept {
    return design_shelf(sample_rate_hz, frequency_hz, gain_db, -1.0);
}

SectionCoefficients design_high_pass(std::uint32_t sample_rate_hz, double frequency_hz) noexcept {
    const double w = omega(sample_rate_hz, frequency_hz);
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double cos_w = std::cos(w);
    // The numerator sums to 0, so a constant input is removed.
    return normalised((1.0 + cos_w) / 2.0, -(1.0 + cos_w), (1.0 + cos_w) / 2.0, 1.0 + alpha, -2.0 * cos_w, 1.0 - alpha);
}

SectionCoefficients design_low_pass(std::uint32_t sample_rate_hz, double frequency_hz) noexcept {
    const double w = omega(sample_rate_hz, frequency_hz);
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double cos_w = std::cos(w);
    // Numerator and denominator both sum to 2 - 2 cos w, so a constant input passes at gain 1.
    return normalised((1.0 - cos_w) / 2.0, 1.0 - cos_w, (1.0 - cos_w) / 2.0, 1.0 + alpha, -2.0 * cos_w, 1.0 - alpha);
}

}  // namespace orvel_full_dsp

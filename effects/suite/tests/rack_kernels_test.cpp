#include "effects/suite/rack_kernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvel_full_effects_suite {
namespace {

std::vector<float> awkward_values(std::size_t count, std::uint32_t seed) {
    // Mostly ordinary samples, with the values the loops must keep apart:
    // both zeros, the clamp's edges, huge values, infinities and NaN.
    const float specials[] = {0.0f,
                              -0.0f,
                              6.0f,
                              -6.0f,
                              6.0000005f,
                              -28.571428f,
                              1e30f,
                              -1e30f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              0.99999994f,
                              1.0f};
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (seed % 5 == 0)
            out[i] = specials[(seed >> 8) % std::size(specials)];
        else
            out[i] = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * 40.0f;
    }
    return out;
}

std::vector<float> fractions(std::size_t count, std::uint32_t seed) {
    std::vector<float> out(count);
    for (float& f : out) {
        seed = seed * 1664525u + 1013904223u;
        f = static_cast<float>(seed >> 9) / 8388608.0f;  // 0 ..< 1
    }
    return out;
}

void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b, const char* what, std::size_t count) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i]))
            << what << " count " << count << " at " << i;
}

// Every instruction set's version gives the baseline's bits for every input,
// over lengths that leave every kind of partial vector, and writes nothing
// beyond `count`.
TEST(RackKernels, EveryVersionGivesTheBaselineBits) {
    const auto versions = available_rack_kernels();
    ASSERT_GE(versions.size(), 1u);
    EXPECT_STREQ(versions[0].name, "baseline");
    EXPECT_STREQ(rack_kernels().name, versions.back().name);
    const RackKernels& base = versions[0];
    constexpr std::size_t k_pad = 5;
    for (const RackKernels& k : versions) {
        SCOPED_TRACE(k.name);
        for (std::size_t count : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 64u}) {
            const auto samples = awkward_values(count + 3, 11 + static_cast<std::uint32_t>(count));
            const auto fraction = fractions(count, 5 + static_cast<std::uint32_t>(count));
            const auto injection = awkward_values(count, 23 + static_cast<std::uint32_t>(count));
            const auto feedback = awkward_values(count, 31 + static_cast<std::uint32_t>(count));
            const auto run = [&](auto kernel, auto call) {
                std::vector<float> a(count + k_pad, 7.0f), b(count + k_pad, 7.0f);
                call(base.*kernel, a.data());
                call(k.*kernel, b.data());
                return std::pair{a, b};
            };
            {
                const auto [a, b] = run(&RackKernels::interpolate_run,
                                        [&](auto f, float* out) { f(samples.data(), fraction.data(), out, count); });
                expect_same_bits(a, b, "interpolate_run", count);
                for (std::size_t i = count; i < a.size(); ++i) EXPECT_EQ(b[i], 7.0f);
            }
            for (auto kernel : {&RackKernels::write_line_clamped, &RackKernels::write_line_soft}) {
                const auto [a, b] =
                    run(kernel, [&](auto f, float* out) { f(injection.data(), feedback.data(), out, count); });
                expect_same_bits(a, b, "write_line", count);
                for (std::size_t i = count; i < a.size(); ++i) EXPECT_EQ(b[i], 7.0f);
            }
            {
                // 43 lines (groups of 32 and of 8, and 3 left over) in rows of
                // count + 2: the rows' padding stays untouched.
                constexpr std::size_t k_lines = 43;
                const std::size_t row = count + 2;
                std::vector<float> steps = fractions(k_lines, 3);
                for (float& s : steps) s *= 0.3f;
                std::vector<float> phase_a = fractions(k_lines, 9), phase_b = phase_a;
                std::vector<float> a(k_lines * row, 7.0f), b(k_lines * row, 7.0f);
                base.lfo_arguments(phase_a.data(), steps.data(), a.data(), row, k_lines, count);
                k.lfo_arguments(phase_b.data(), steps.data(), b.data(), row, k_lines, count);
                expect_same_bits(a, b, "lfo_arguments", count);
                expect_same_bits(phase_a, phase_b, "lfo phases", count);
                for (std::size_t l = 0; l < k_lines; ++l)
                    for (std::size_t t = count; t < row; ++t) EXPECT_EQ(b[l * row + t], 7.0f);
            }
            for (auto kernel : {&RackKernels::sin, &RackKernels::tan, &RackKernels::exp10}) {
                const auto [a, b] = run(kernel, [&](auto f, float* out) { f(injection.data(), out, count); });
                expect_same_bits(a, b, "elementary function", count);
                for (std::size_t i = count; i < a.size(); ++i) EXPECT_EQ(b[i], 7.0f);
            }
            for (auto kernel : {&RackKernels::sin_rows, &RackKernels::exp10_rows}) {
                // 37 rows of count + 2 (more than one group of rows): slow
                // ramps from awkward starts, and rows of awkward values.
                constexpr std::size_t k_rows = 37;
                const std::size_t row = count + 2;
                const auto starts = awkward_values(k_rows, 41 + static_cast<std::uint32_t>(count));
                std::vector<float> in(k_rows * row);
                for (std::size_t r = 0; r < k_rows; ++r) {
                    const auto values = awkward_values(row, 43 + static_cast<std::uint32_t>(r));
                    for (std::size_t t = 0; t < row; ++t)
                        in[r * row + t] = r % 3 == 2 ? values[t] : starts[r] + 1e-4f * static_cast<float>(t);
                }
                std::vector<float> a(k_rows * row, 7.0f), b(k_rows * row, 7.0f);
                (base.*kernel)(in.data(), a.data(), row, k_rows, count);
                (k.*kernel)(in.data(), b.data(), row, k_rows, count);
                expect_same_bits(a, b, "rows", count);
                for (std::size_t r = 0; r < k_rows; ++r)
                    for (std::size_t t = count; t < row; ++t) EXPECT_EQ(b[r * row + t], 7.0f);
            }
        }
    }
}

// The kernels' formulas, checked on values with exact answers.
TEST(RackKernels, KnownValues) {
    const RackKernels& k = available_rack_kernels()[0];
    // A straight line through the four samples stays on it: y = 10 - 2 d.
    const float ramp[] = {4.0f, 6.0f, 8.0f, 10.0f, 12.0f};  // oldest first
    const float fraction[] = {0.0f, 0.5f};
    float out[2];
    k.interpolate_run(ramp, fraction, out, 2);
    EXPECT_EQ(out[0], 8.0f);
    EXPECT_EQ(out[1], 9.0f);  // between 10 (oldest[3]) and 8, half way

    const float injection[] = {10.0f, -100.0f, 0.0f, 1.0f};
    const float feedback[] = {0.5f, 0.0f, -7.0f, 0.0f};
    float clamped[4], soft[4];
    k.write_line_clamped(injection, feedback, clamped, 4);
    EXPECT_EQ(clamped[0], 0.21f * 10.0f + 0.5f);
    EXPECT_EQ(clamped[1], -6.0f);
    EXPECT_EQ(clamped[2], -6.0f);
    EXPECT_EQ(clamped[3], 0.21f);
    k.write_line_soft(injection, feedback, soft, 4);
    EXPECT_EQ(soft[3], 0.21f / (1.0f + 1.1f * 0.21f));

    float phase[] = {0.5f};
    const float step[] = {0.25f};
    float arguments[3];
    k.lfo_arguments(phase, step, arguments, 3, 1, 3);
    constexpr float k_two_pi = 2.0f * 3.14159265358979f;
    EXPECT_EQ(arguments[0], k_two_pi * 0.5f);
    EXPECT_EQ(arguments[1], k_two_pi * 0.75f);
    EXPECT_EQ(arguments[2], 0.0f);  // 1 wraps to 0
    EXPECT_EQ(phase[0], 0.25f);
}

// Every version's LFO arguments are the phase recursion's, frame by frame and
// line by line, for line counts that take every path through the kernel
// (groups of 32 and of 8 lines, lines left over) and frame counts with and
// without a partial group of eight frames; phases wrap, and the phases the
// kernel leaves are the recursion's.
TEST(RackKernels, LfoArgumentsFollowThePhaseRecursion) {
    constexpr float k_two_pi = 2.0f * 3.14159265358979f;
    for (const RackKernels& k : available_rack_kernels()) {
        SCOPED_TRACE(k.name);
        for (std::size_t lines : {1u, 8u, 11u, 32u, 40u, 43u, 64u}) {
            for (std::size_t frames : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u}) {
                const std::size_t row = frames + 3;
                std::vector<float> steps = fractions(lines, 7 + static_cast<std::uint32_t>(lines));
                for (float& s : steps) s *= 0.2f;
                std::vector<float> phase = fractions(lines, 13 + static_cast<std::uint32_t>(frames));
                std::vector<float> want(lines * row, 7.0f), got(lines * row, 7.0f);
                std::vector<float> want_phase = phase;
                for (std::size_t l = 0; l < lines; ++l) {
                    for (std::size_t t = 0; t < frames; ++t) {
                        want[l * row + t] = k_two_pi * want_phase[l];
                        const float next = want_phase[l] + steps[l];
                        want_phase[l] = next >= 1.0f ? next - 1.0f : next;
                    }
                }
                k.lfo_arguments(phase.data(), steps.data(), got.data(), row, lines, frames);
                expect_same_bits(want, got, "lfo_arguments", frames);
                expect_same_bits(want_phase, phase, "lfo phases", frames);
            }
        }
    }
}

// Units in the last place between two finite floats of the same sign (0 for
// equal bits).
std::int64_t ulps_apart(float a, float b) {
    const auto ordered = [](float v) {
        const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v));
        return bits >= 0x80000000 ? 0x80000000 - bits : bits;
    };
    return std::abs(ordered(a) - ordered(b));
}

// sin, tan and powers of ten stay within one unit in the last place of the C
// library's over the ranges the rack uses them in (and beyond), and keep the
// exact values and special cases.
TEST(RackKernels, ElementaryFunctionsFollowTheCLibrary) {
    const RackKernels& k = rack_kernels();
    const struct {
        const char* name;
        void (*RackKernels::*kernel)(const float*, float*, std::size_t) noexcept;
        float (*library)(float);
        float low, high;
    } ranges[] = {
        {"sin", &RackKernels::sin, [](float x) { return sinf(x); }, 0.0f, 6.2831855f},
        {"sin", &RackKernels::sin, [](float x) { return sinf(x); }, -100.0f, 100.0f},
        {"sin", &RackKernels::sin, [](float x) { return sinf(x); }, -1e-3f, 1e-3f},
        {"tan", &RackKernels::tan, [](float x) { return tanf(x); }, 0.0f, 1.4137167f},
        {"tan", &RackKernels::tan, [](float x) { return tanf(x); }, -20.0f, 20.0f},
        {"exp10", &RackKernels::exp10, [](float y) { return powf(10.0f, y); }, -5.0f, 1.0f},
        {"exp10", &RackKernels::exp10, [](float y) { return powf(10.0f, y); }, -44.0f, 38.0f},
    };
    constexpr std::size_t k_points = 200000;
    for (const auto& r : ranges) {
        std::vector<float> x(k_points), y(k_points);
        for (std::size_t i = 0; i < k_points; ++i)
            x[i] = r.low + (r.high - r.low) * static_cast<float>(i) / static_cast<float>(k_points - 1);
        (k.*r.kernel)(x.data(), y.data(), k_points);
        for (std::size_t i = 0; i < k_points; ++i) {
            const float want = r.library(x[i]);
            ASSERT_LE(ulps_apart(y[i], want), 1) << r.name << "(" << x[i] << ") = " << y[i] << ", library " << want;
        }
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        void (*RackKernels::*kernel)(const float*, float*, std::size_t) noexcept;
        float x, want;
    } exact[] = {
        {"sin", &RackKernels::sin, 0.0f, 0.0f},       {"sin", &RackKernels::sin, -0.0f, -0.0f},
        {"sin", &RackKernels::sin, nan, nan},         {"sin", &RackKernels::sin, inf, nan},
        {"tan", &RackKernels::tan, 0.0f, 0.0f},       {"tan", &RackKernels::tan, nan, nan},
        {"exp10", &RackKernels::exp10, 0.0f, 1.0f},   {"exp10", &RackKernels::exp10, 1.0f, 10.0f},
        {"exp10", &RackKernels::exp10, 2.0f, 100.0f}, {"exp10", &RackKernels::exp10, -1.0f, 0.1f},
        {"exp10", &RackKernels::exp10, 38.0f, 1e38f}, {"exp10", &RackKernels::exp10, 39.0f, inf},
        {"exp10", &RackKernels::exp10, -46.0f, 0.0f}, {"exp10", &RackKernels::exp10, inf, inf},
        {"exp10", &RackKernels::exp10, -inf, 0.0f},   {"exp10", &RackKernels::exp10, nan, nan},
    };
    for (const auto& e : exact) {
        float y = 7.0f;
        (k.*e.kernel)(&e.x, &y, 1);
        if (std::isnan(e.want))
            EXPECT_TRUE(std::isnan(y)) << e.name << "(" << e.x << ") = " << y;
        else
            EXPECT_EQ(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(e.want))
                << e.name << "(" << e.x << ") = " << y;
    }
}

// Whether `y` is the float nearest to `exact`, allowing for an error of 1e-12
// of |exact| before the rounding (the kernels promise about 1e-13).
bool rounds_within(float y, long double exact) {
    const long double towards =
        std::nextafter(y, exact > y ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    const long double half_ulp = std::fabs(towards - static_cast<long double>(y)) / 2;
    return std::fabs(static_cast<long double>(y) - exact) <= half_ulp + 1e-12L * std::fabs(exact);
}

// The row kernels over rows like the reverb's: LFO arguments creeping
// through every quadrant (also right at 0 and pi, where the sine's
// cancellation is worst) and line-gain exponents, each row moving by up to
// the rows' bound. Every value is the nearest float to the exact one, but
// within 1e-12 of a halfway case (a short series with a missing term fails
// that on dozens of values), and one unit in the last place from the element
// kernel's at most; a row's first value, and rows that wrap, jump or hold a
// non-finite value, are the element kernel's bits exactly.
TEST(RackKernels, RowKernelsFollowTheElementKernels) {
    const RackKernels& k = rack_kernels();
    constexpr float k_pi = 3.14159265f;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        void (*RackKernels::*rows)(const float*, float*, std::size_t, std::size_t, std::size_t) noexcept;
        void (*RackKernels::*elements)(const float*, float*, std::size_t) noexcept;
        long double (*exact)(long double);
        float low, high;  // the rows' first values
        float spread;     // how far a row moves from its first value
    } cases[] = {
        {"sin", &RackKernels::sin_rows, &RackKernels::sin, [](long double x) { return std::sin(x); }, 0.0f, 2.0f * k_pi,
         3.9e-3f},
        {"sin", &RackKernels::sin_rows, &RackKernels::sin, [](long double x) { return std::sin(x); }, k_pi - 1e-5f,
         k_pi + 1e-5f, 1e-4f},
        {"sin", &RackKernels::sin_rows, &RackKernels::sin, [](long double x) { return std::sin(x); }, -1e-6f, 1e-6f,
         1e-5f},
        {"sin", &RackKernels::sin_rows, &RackKernels::sin, [](long double x) { return std::sin(x); }, -100.0f, 100.0f,
         -3.9e-3f},
        {"exp10", &RackKernels::exp10_rows, &RackKernels::exp10, [](long double y) { return std::pow(10.0L, y); },
         -0.5f, 0.0f, 2.4e-4f},
        {"exp10", &RackKernels::exp10_rows, &RackKernels::exp10, [](long double y) { return std::pow(10.0L, y); },
         -40.0f, 38.0f, -2.4e-4f},
    };
    constexpr std::size_t k_row = 32, k_rows = 12000;
    for (const auto& c : cases) {
        std::vector<float> x(k_rows * k_row), rows(x.size()), elements(x.size());
        for (std::size_t r = 0; r < k_rows; ++r) {
            const float first = c.low + (c.high - c.low) * static_cast<float>(r) / static_cast<float>(k_rows - 1);
            for (std::size_t t = 0; t < k_row; ++t)
                x[r * k_row + t] = first + c.spread * static_cast<float>(t) / static_cast<float>(k_row - 1);
        }
        // Rows that are taken element by element: a wrapped phase, a jump, a
        // non-finite value.
        x[5 * k_row + 20] = x[5 * k_row] - 2.0f * k_pi;
        x[6 * k_row + 9] = x[6 * k_row] + 0.5f;
        x[7 * k_row + 31] = nan;
        x[8 * k_row] = nan;
        (k.*c.rows)(x.data(), rows.data(), k_row, k_rows, k_row);
        (k.*c.elements)(x.data(), elements.data(), x.size());
        std::size_t misrounded = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const std::size_t r = i / k_row;
            if (i % k_row == 0 || (r >= 5 && r <= 8)) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(rows[i]), std::bit_cast<std::uint32_t>(elements[i]))
                    << c.name << "(" << x[i] << ") at " << i;
                continue;
            }
            ASSERT_LE(ulps_apart(rows[i], elements[i]), 1) << c.name << "(" << x[i] << ") at " << i;
            misrounded += rounds_within(rows[i], c.exact(x[i])) ? 0 : 1;
        }
        EXPECT_EQ(misrounded, 0u) << c.name << " rows from " << c.low;
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite

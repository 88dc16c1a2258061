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
                // 11 lines in rows of count + 2: the rows' padding stays untouched.
                constexpr std::size_t k_lines = 11;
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

}  // namespace
}  // namespace orvel_full_effects_suite

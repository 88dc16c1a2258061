/*
 * Checks the f32 tanh, exp and sigmoid in two stages. The scalar tanh and exp are measured against
 * the double-precision library, and sigmoid against its defining f32 expression; then each
 * available block version has to reproduce the scalar results bit for bit, so what holds for the
 * scalar entries on these inputs carries over to the versions. The values from inputs() are shared
 * by most of the tests, with ulps_between and reference as the yardstick for accuracy.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/batch_math_f32.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace platform::batch_math {
namespace {

// Distance in representable floats (0 for two NaNs, huge for NaN against a number).
std::uint32_t ulps_between(float a, float b) {
    // Handled first, because NaN bit patterns would otherwise be ranked like numbers. A NaN on one
    // side alone gives the largest distance, which fails any sensible bound.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT32_MAX;
    const auto ordered = [](float v) {
        const std::int32_t bits = std::bit_cast<std::int32_t>(v);
        // Negative floats have bit patterns that rise as the value falls, so they are mirrored to
        // make the integers follow numeric order. -0.0f maps to 0 like +0.0f, and the smallest
        // negative subnormal to -1, which puts it 2 away from the smallest positive one. 64 bits
        // keep the mirroring and the difference from overflowing.
        return bits < 0 ? static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - bits
                        : static_cast<std::int64_t>(bits);
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

// The double-precision library value rounded once to f32 (the conversion of
// a double beyond the f32 range is written out to stay defined).
float reference(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // The bound lies halfway between the largest finite float and 2^128; round-to-nearest-even
    // sends that tie to infinity, hence >=.
    if (std::fabs(value) >= 0x1.ffffffp127) return std::copysign(std::numeric_limits<float>::infinity(), value);
    return static_cast<float>(value);
}

// A strided sweep over every f32 bit pattern, plus the edges that matter.
std::vector<float> inputs() {
    std::vector<float> x;
    // The counter is 64 bits wide because a 32-bit one would wrap and never exceed the limit. The
    // stride gives about 1.05 million values, including infinities' neighbours, NaNs and both
    // signs.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099)
        x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    const float edges[] = {0.0f,
                           -0.0f,
                           1e-45f,
                           -1e-45f,
                           0x1p-126f,
                           0x1p-149f,
                           0x1.fffffcp-127f,
                           1e-30f,
                           1e-8f,
                           0.1f,
                           0.34657359f,
                           0.5f,
                           1.0f,
                           9.0f,
                           9.01f,
                           9.0109f,
                           9.02f,
                           10.0f,
                           20.0f,
                           88.0f,
                           88.72f,
                           88.7228f,
                           88.72284f,
                           88.7229f,
                           89.0f,
                           100.0f,
                           -87.33f,
                           -103.97f,
                           -103.972f,
                           -103.98f,
                           -104.0f,
                           -110.0f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (const float e : edges) {
        // Steps through the 40 bit patterns on either side of each edge: just below infinity are
        // the largest finite floats, just above it NaNs. Patterns that leave the 32-bit range are
        // dropped, such as step -1 from 0.0f. Both signs are pushed, so 88.72f also tests -88.72f.
        for (int step = -40; step <= 40; ++step) {
            const std::int64_t bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(e)) + step;
            if (bits < 0 || bits > 0xFFFFFFFFll) continue;
            x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
            x.push_back(-std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        }
    }
    return x;
}

TEST(BatchMathF32, WithinOneUlpOfTheCorrectlyRoundedValue) {
    const auto x = inputs();
    std::uint32_t worst_tanh = 0, worst_exp = 0;
    // Keeps the worst distance and asserts once at the end, instead of once per value.
    for (const float v : x) {
        worst_tanh = std::max(worst_tanh, ulps_between(tanh_f32(v), reference(std::tanh(static_cast<double>(v)))));
        worst_exp = std::max(worst_exp, ulps_between(exp_f32(v), reference(std::exp(static_cast<double>(v)))));
    }
    EXPECT_LE(worst_tanh, 1u);
    EXPECT_LE(worst_exp, 1u);
}

// tanh below 10, where its f32 values are not yet 1: every 61st float and
// every float near the switch between its two formulas and near the clamp,
// through the widest version's blocks.
TEST(BatchMathF32, TanhWithinOneUlpOverADenseSweep) {
    std::vector<float> x;
    // Non-negative floats sort like their bit patterns, so counting up to the bits of 10.0f covers
    // [0, 10], here with about 17.9 million values.
    for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(10.0f); bits += 61)
        x.push_back(std::bit_cast<float>(bits));
    for (const float edge : {0.9f, 9.5f}) {
        for (int step = -5000; step <= 5000; ++step)
            x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(std::bit_cast<std::int32_t>(edge) + step)));
    }
    std::vector<float> y(x.size());
    best_f32().tanh(x.data(), y.data(), x.size());
    std::uint32_t worst = 0;
    float worst_x = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint32_t d = ulps_between(y[i], reference(std::tanh(static_cast<double>(x[i]))));
        if (d > worst) {
            worst = d;
            // Kept so that a failure names the input that caused it.
            worst_x = x[i];
        }
    }
    EXPECT_LE(worst, 1u) << "at " << worst_x;
}

TEST(BatchMathF32, SpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(tanh_f32(0.0f)), 0x00000000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(tanh_f32(-0.0f)), 0x80000000u);
    EXPECT_EQ(tanh_f32(inf), 1.0f);
    EXPECT_EQ(tanh_f32(-inf), -1.0f);
    EXPECT_TRUE(std::isnan(tanh_f32(nan)));
    // 1 - tanh(9.02) is about 2.93e-8, less than half the gap of 2^-24 between 1 and the float
    // below it, so the result rounds to 1.
    EXPECT_EQ(tanh_f32(9.02f), 1.0f);
    EXPECT_EQ(exp_f32(0.0f), 1.0f);
    EXPECT_EQ(exp_f32(-0.0f), 1.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(exp_f32(-inf)), 0x00000000u);
    EXPECT_EQ(exp_f32(inf), inf);
    // The largest finite float is about e^88.7228, so this input is just past overflow.
    EXPECT_EQ(exp_f32(88.73f), inf);
    // e^-103.98 is below 2^-150, half the smallest subnormal, so it rounds to zero.
    EXPECT_EQ(exp_f32(-103.98f), 0.0f);
    EXPECT_TRUE(std::isnan(exp_f32(nan)));
    EXPECT_EQ(sigmoid_f32(0.0f), 0.5f);
    EXPECT_EQ(sigmoid_f32(-inf), 0.0f);
    EXPECT_EQ(sigmoid_f32(inf), 1.0f);
    for (const float v : inputs()) {
        // Odd bit for bit.
        const float a = tanh_f32(v), b = tanh_f32(-v);
        if (!std::isnan(v)) {
            // Flipping the sign bit and comparing bits also tells +0 from -0, which == would not.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a) ^ 0x80000000u, std::bit_cast<std::uint32_t>(b)) << v;
        }
        // Sigmoid is exactly the f32 expression.
        const float s = 1.0f / (1.0f + exp_f32(-v));
        if (std::isnan(v)) {
            // A NaN must come back with its own bits, sign and payload included; comparing the
            // floats themselves would fail, since NaN equals nothing.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(sigmoid_f32(v)), std::bit_cast<std::uint32_t>(v));
        } else {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(sigmoid_f32(v)), std::bit_cast<std::uint32_t>(s)) << v;
        }
    }
}

// Every version, every block length and offset: the scalar entry's bits.
TEST(BatchMathF32, EveryVersionGivesTheScalarBits) {
    const auto x = inputs();
    std::vector<float> out(x.size());
    std::vector<float> tanh_scalar(x.size()), exp_scalar(x.size()), sigmoid_scalar(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        tanh_scalar[i] = tanh_f32(x[i]);
        exp_scalar[i] = exp_f32(x[i]);
        sigmoid_scalar[i] = sigmoid_f32(x[i]);
    }
    // Values from every part of the range, neighbours far apart.
    constexpr std::size_t k_short_blocks = 230;
    // The 20 extra values leave room for the offsets: the last case, offset 19 with length 230,
    // ends at 249 of 250.
    std::vector<float> mixed(20 + k_short_blocks), mixed_tanh(mixed.size()), mixed_sigmoid(mixed.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        // x runs mostly in bit order, so a plain slice would hold nearly equal values; multiplying
        // the index before the modulo scatters the picks.
        mixed[i] = x[(i * 0x9E3779B1u) % x.size()];
        mixed_tanh[i] = tanh_f32(mixed[i]);
        mixed_sigmoid[i] = sigmoid_f32(mixed[i]);
    }
    // Compares bits because == would reject matching NaNs and accept zeros of opposite sign.
    const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b, std::size_t from,
                              std::size_t n) {
        for (std::size_t i = from; i < from + n; ++i) {
            if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
        }
        return true;
    };
    for (const auto& f : available_f32()) {
        SCOPED_TRACE(f.name);
        {
            // The inner block ends the guard before the checks, whose failure messages could
            // allocate.
            testing::AllocationGuard guard;
            f.tanh(x.data(), out.data(), x.size());
        }
        EXPECT_TRUE(same_bits(out, tanh_scalar, 0, x.size()));
        f.exp(x.data(), out.data(), x.size());
        EXPECT_TRUE(same_bits(out, exp_scalar, 0, x.size()));
        f.sigmoid(x.data(), out.data(), x.size());
        EXPECT_TRUE(same_bits(out, sigmoid_scalar, 0, x.size()));
        // Short blocks at odd offsets (tails of every length, and lengths
        // that pass through every size of group a version runs), over values
        // from the whole range so each group mixes both sides of tanh.
        for (std::size_t offset = 0; offset < 20; ++offset) {
            for (std::size_t n = 0; n <= k_short_blocks; ++n) {
                // Clears the results of the preceding call, which would otherwise let a version
                // that skips elements pass.
                std::fill(out.begin(), out.end(), 0.0f);
                f.tanh(mixed.data() + offset, out.data() + offset, n);
                // ASSERT leaves the test at the first mismatch instead of reporting up to 4620
                // combinations for a version.
                ASSERT_TRUE(same_bits(out, mixed_tanh, offset, n)) << offset << " " << n;
                f.sigmoid(mixed.data() + offset, out.data() + offset, n);
                ASSERT_TRUE(same_bits(out, mixed_sigmoid, offset, n)) << offset << " " << n;
            }
        }
        // tanh with its results added into a sum: the same bits, and each sum
        // the f32 sum of its old value and that result, whole and in short
        // blocks at odd offsets.
        std::vector<float> start(x.size()), want_sum(x.size()), mixed_sum(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Cycles through -0.75 to 0.75 in steps of 0.25, all exact in f32. The mostly nonzero
            // starts expose a version that overwrites the sum instead of adding to it.
            start[i] = 0.25f * static_cast<float>(i % 7) - 0.75f;
            // Adds the tanh already rounded to f32, so a version that carried extra precision into
            // the sum could differ in the last bit.
            want_sum[i] = start[i] + tanh_scalar[i];
            // mixed has 250 values and x far more; the test keeps the index inside mixed_tanh.
            if (i < mixed.size()) mixed_sum[i] = start[i] + mixed_tanh[i];
        }
        std::vector<float> sum = start;
        {
            testing::AllocationGuard guard;
            f.tanh_accumulate(x.data(), out.data(), sum.data(), x.size());
        }
        EXPECT_TRUE(same_bits(out, tanh_scalar, 0, x.size()));
        EXPECT_TRUE(same_bits(sum, want_sum, 0, x.size()));
        for (std::size_t offset = 0; offset < 20; ++offset) {
            for (std::size_t n = 0; n <= k_short_blocks; ++n) {
                std::fill(out.begin(), out.end(), 0.0f);
                // Restores the old sums in the range about to be used, since the preceding call
                // has added to them and start must stay unchanged.
                std::copy(start.begin() + offset, start.begin() + offset + n, sum.begin() + offset);
                f.tanh_accumulate(mixed.data() + offset, out.data() + offset, sum.data() + offset, n);
                ASSERT_TRUE(same_bits(out, mixed_tanh, offset, n)) << offset << " " << n;
                ASSERT_TRUE(same_bits(sum, mixed_sum, offset, n)) << offset << " " << n;
            }
        }
        // In place.
        std::vector<float> in_place = x;
        // Source and destination are the same array, so a version must read its inputs before
        // overwriting them. It works on a copy because the next version still needs x.
        f.exp(in_place.data(), in_place.data(), in_place.size());
        EXPECT_TRUE(same_bits(in_place, exp_scalar, 0, x.size()));
    }
}

}  // namespace
}  // namespace platform::batch_math

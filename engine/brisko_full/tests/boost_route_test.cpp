/*
 * Checks the boost filter, its fading switch, the amp route and the stereo depth stage, mostly
 * against values worked out here from formulas. cookbook gives raw filter coefficients and
 * response turns normalised ones into a complex gain; design_db and stored_db multiply three such
 * gains with the output trim, so the design and the prepared boost's float coefficients can be
 * compared in dB. The ramp tests set a target, feed blocks and read the state in between, so the
 * block lengths decide which part of a ramp a check sees.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/brisko_full/boost.hpp"
#include "engine/brisko_full/halvorn_channels.hpp"
#include "engine/brisko_full/halvorn_depth_finish.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace orvel_brisko_full;
using orvel_core::AudioSpec;

constexpr std::uint32_t k_rates[] = {44100, 48000, 88200, 96000};
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

AudioSpec mono(std::uint32_t rate, std::uint64_t block = 1024) { return *AudioSpec::create(rate, block, 1); }

// Comparing bit patterns is stricter than ==: -0.0f and 0.0f differ, and a NaN matches itself.
std::vector<std::uint32_t> bits(std::span<const float> x) {
    std::vector<std::uint32_t> out;
    for (float v : x) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

// An independent evaluation of the audio-cookbook designs, written from the
// formulas: returns {b0, b1, b2, a0, a1, a2}.
struct Raw {
    double b0, b1, b2, a0, a1, a2;
};
// Kind 0 is the low shelf, 1 the peak and anything else the high shelf. A is the square root of
// the linear gain, because the dB value is divided by 40: -5 dB gives A = 0.75, and the shelf
// settles at A * A = 0.56. The result is not normalised, so callers divide by a0.
Raw cookbook(int kind, double f, double gain_db, double rate) {
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f / rate;
    const double cw = std::cos(w0), sw = std::sin(w0);
    if (kind == 1) {  // peaking, Q 0.75
        const double alpha = sw / (2.0 * 0.75);
        return {1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A};
    }
    const double S = 0.75;
    const double alpha = sw / 2.0 * std::sqrt((A + 1 / A) * (1 / S - 1) + 2);
    const double r = 2 * std::sqrt(A) * alpha;
    if (kind == 0) {  // low shelf
        return {A * ((A + 1) - (A - 1) * cw + r), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - r),
                (A + 1) + (A - 1) * cw + r,       -2 * ((A - 1) + (A + 1) * cw),    (A + 1) + (A - 1) * cw - r};
    }
    return {A * ((A + 1) + (A - 1) * cw + r), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - r),
            (A + 1) - (A - 1) * cw + r,       2 * ((A - 1) - (A + 1) * cw),      (A + 1) - (A - 1) * cw - r};
}

// z1 is a delay of one sample: 1 at f = 0, where the gain is the sum of the b terms over the sum
// of the a terms, and -1 at half the rate. The leading 1.0 stands for a0, so the coefficients must
// already be divided by it.
std::complex<double> response(double b0, double b1, double b2, double a1, double a2, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    return (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
}

double stored_db(const std::array<BoostCoefficients, 3>& c, double f, double rate) {
    std::complex<double> h = k_boost_output_gain;
    for (const auto& s : c) h *= response(s.b0, s.b1, s.b2, s.a1, s.a2, f, rate);
    return 20.0 * std::log10(std::abs(h));
}

// The trim and the three designs are written as literals, so a change to the boost's own constants
// shows up as a difference from stored_db.
double design_db(double f, double rate) {
    std::complex<double> h = 0.95279616;
    const Raw sections[3] = {cookbook(0, 150, -5, rate), cookbook(1, 800, 2.5, rate), cookbook(2, 4500, -1.5, rate)};
    for (const Raw& s : sections)
        h *= response(s.b0 / s.a0, s.b1 / s.a0, s.b2 / s.a0, s.a1 / s.a0, s.a2 / s.a0, f, rate);
    return 20.0 * std::log10(std::abs(h));
}

TEST(PreparedBriskoFullBoost, CoefficientsAreTheCookbookDesigns) {
    const double table[3][3] = {{0, 150, -5}, {1, 800, 2.5}, {2, 4500, -1.5}};
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        const auto boost = PreparedBriskoFullBoost::prepare(mono(rate)).value();
        for (int k = 0; k < 3; ++k) {
            const Raw r = cookbook(static_cast<int>(table[k][0]), table[k][1], table[k][2], rate);
            const BoostCoefficients& c = boost.coefficients()[k];
            const double expected[5] = {r.b0 / r.a0, r.b1 / r.a0, r.b2 / r.a0, r.a1 / r.a0, r.a2 / r.a0};
            const float stored[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
            for (int j = 0; j < 5; ++j) {
                // The allowance is absolute up to magnitude 1 and relative above it. A coefficient
                // near -1.97 may be off by about 2e-7, while rounding it to float costs at most
                // 6e-8.
                EXPECT_NEAR(stored[j], expected[j], 1e-7 * std::max(1.0, std::abs(expected[j]))) << k << " " << j;
            }
        }
    }
}

// At DC only the low shelf and the trim act: -5 - 0.42 = -5.42 dB. At Nyquist only the high shelf
// and the trim do: -1.5 - 0.42 = -1.92 dB. The peak is at 0 dB at both ends.
TEST(PreparedBriskoFullBoost, MagnitudeResponse) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        const auto boost = PreparedBriskoFullBoost::prepare(mono(rate)).value();
        // The design: the shelves reach their full gain at DC and Nyquist,
        // and the trim is -0.42 dB.
        EXPECT_NEAR(design_db(0.0, rate), -5.42, 0.001);
        EXPECT_NEAR(design_db(rate / 2.0, rate), -1.92, 0.001);
        // The stored f32 coefficients stay near it; at DC the low shelf's
        // sums cancel to about w0^2, so f32 rounding costs up to ~0.007 dB
        // at 96 kHz (0.002 dB at 48 kHz).
        EXPECT_NEAR(stored_db(boost.coefficients(), 0.0, rate), -5.42, 0.01);
        EXPECT_NEAR(stored_db(boost.coefficients(), rate / 2.0, rate), -1.92, 0.001);
        // The mid peak lies near 800 Hz, at the level and place the design gives.
        double best_f = 0, best_db = -100, design_best_f = 0, design_best = -100;
        // Both curves are scanned on the same 1 Hz grid. A peak is nearly flat at its top, so
        // small coefficient errors move its place more than its level; the place gets 2 Hz of
        // room, the level only 0.001 dB.
        for (double f = 300; f <= 2000; f += 1) {
            const double db = stored_db(boost.coefficients(), f, rate);
            if (db > best_db) best_db = db, best_f = f;
            const double d = design_db(f, rate);
            if (d > design_best) design_best = d, design_best_f = f;
        }
        EXPECT_NEAR(best_db, design_best, 0.001);
        EXPECT_NEAR(best_f, design_best_f, 2.0);
        EXPECT_GT(best_f, 600.0);
        EXPECT_LT(best_f, 1100.0);
    }
}

TEST(PreparedBriskoFullBoost, NonFiniteInputAndBlownUpFilter) {
    auto boost = PreparedBriskoFullBoost::prepare(mono(48000)).value();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(boost.process_sample(k_nan)), 0u);
    EXPECT_EQ(boost.nonfinite_inputs(), 1u);
    EXPECT_EQ(boost.faults(), 0u);
    // Full-scale float values overflow the sections.
    float y = 1.0f;
    // The input flips sign each sample, just under the float limit of about 3.4e38. The loop ends
    // at the first fault, so y is the output of the very sample that faulted.
    for (int k = 0; k < 8 && boost.faults() == 0; ++k) y = boost.process_sample(k % 2 ? -3e38f : 3e38f);
    EXPECT_EQ(boost.faults(), 1u);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(boost.process_sample(0.0f), 0.0f) << "the states were cleared";
    boost.reset();
    EXPECT_EQ(boost.nonfinite_inputs(), 0u);
    EXPECT_EQ(boost.faults(), 0u);

    const auto stereo = PreparedBriskoFullBoost::prepare(*AudioSpec::create(48000, 64, 2));
    ASSERT_FALSE(stereo);
    EXPECT_EQ(to_string(stereo.error()), "UnsupportedLanes(2)");
}

// 65 frames are one over the limit of 64. try_process_block reports both numbers and leaves the
// samples and the fade alone, while process_block writes zeros over the whole block.
TEST(PreparedBriskoFullBoost, OversizedBlocks) {
    auto boost = PreparedBriskoFullBoost::prepare(mono(48000, 64)).value();
    auto switchable = PreparedSwitchableBriskoFullBoost::prepare(mono(48000, 64)).value();
    switchable.set_target(true);
    std::vector<float> block(65, 0.5f);
    EXPECT_EQ(boost.try_process_block(block).error(), (BoostBlockTooLong{65, 64}));
    EXPECT_EQ(switchable.try_process_block(block).error(), (BoostBlockTooLong{65, 64}));
    for (float v : block) EXPECT_EQ(v, 0.5f);
    EXPECT_EQ(switchable.fade_frames_remaining(), 960u) << "refused before anything moved";
    boost.process_block(block);
    for (float v : block) EXPECT_EQ(v, 0.0f);
    block.assign(65, 0.5f);
    switchable.process_block(block);
    for (float v : block) EXPECT_EQ(v, 0.0f);
}

// These inputs include values that a blend could alter: the sign of -0.0f can get lost, and 1e-40f
// is subnormal, so flushing would make it 0. Equal bits show that the samples pass through
// unchanged.
TEST(PreparedSwitchableBriskoFullBoost, OffWithoutFadeIsBitExact) {
    auto boost = PreparedSwitchableBriskoFullBoost::prepare(mono(44100)).value();
    std::vector<float> x = {0.1f, -0.0f, 1e-40f, 3.0f, -2.5f};
    const auto before = bits(x);
    ASSERT_TRUE(boost.try_process_block(x));
    EXPECT_EQ(bits(x), before);
}

TEST(PreparedSwitchableBriskoFullBoost, FadesOverTwentyMillisecondsAndTurnsMidway) {
    const std::uint64_t lengths[] = {882, 960, 1764, 1920};
    for (std::size_t r = 0; r < 4; ++r) {
        auto boost = PreparedSwitchableBriskoFullBoost::prepare(mono(k_rates[r])).value();
        EXPECT_EQ(boost.fade_frames(), lengths[r]);
    }
    auto boost = PreparedSwitchableBriskoFullBoost::prepare(mono(48000)).value();
    auto reference = PreparedBriskoFullBoost::prepare(mono(48000)).value();
    boost.set_target(true);
    std::vector<float> x(480, 0.25f);
    ASSERT_TRUE(boost.try_process_block(x));
    EXPECT_FLOAT_EQ(boost.mix(), 0.5f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float wet = reference.process_sample(0.25f);
        // The mix advances before it is used: sample 0 gets 1 / 960 and sample 479 gets 0.5. It is
        // worked out in float, then the blend runs in double and is rounded once, so a different
        // order of rounding could break the exact match.
        const double m = static_cast<float>(0.0f + 1.0f * static_cast<float>(i + 1) / 960.0f);
        ASSERT_EQ(x[i], static_cast<float>(wet * m + (1.0 - m) * 0.25)) << i;
    }
    // Off halfway: a new fade of 960 frames from the present mix.
    boost.set_target(false);
    // The fade length does not shrink with the distance: going from 0.5 to 0 takes the full 960
    // frames, at half the slope. After 959 of them the mix is about 0.5 / 960 = 0.0005, inside the
    // bounds checked below.
    EXPECT_EQ(boost.fade_frames_remaining(), 960u);
    std::vector<float> y(959, 0.25f);
    ASSERT_TRUE(boost.try_process_block(y));
    EXPECT_GT(boost.mix(), 0.0f);
    EXPECT_LT(boost.mix(), 0.001f);
    // The first of these frames ends the fade at mix 0, so last[1] is the first sample after it.
    std::vector<float> last(3, 0.25f);
    ASSERT_TRUE(boost.try_process_block(last));
    EXPECT_EQ(boost.mix(), 0.0f);
    EXPECT_FALSE(boost.fading());
    EXPECT_EQ(last[1], 0.25f) << "off and settled: untouched";

    // On fully: 960 frames later the mix is exactly 1 and every sample is boosted.
    boost.set_target(true);
    std::vector<float> z(960, 0.25f);
    ASSERT_TRUE(boost.try_process_block(z));
    EXPECT_EQ(boost.mix(), 1.0f);
    EXPECT_FALSE(boost.fading());
}

// With a bank, drive_db reports the new drive but channel 0's input gain has no ramp running. With
// the drive amp the same call starts two ramps of 960 frames, and the gain's target is 10^(6 / 20)
// = 1.99526.
TEST(PreparedBriskoFullBoundAmpRoute, DriveOnEachKind) {
    const auto snapshots = amp_model::factory_halvorn_snapshots();
    auto bank_route = prepare_halvorn_three_channel_amp_route(snapshots, {}, 48000, 256, 0.0f).value();
    EXPECT_EQ(bank_route.amp_kind(), AmpKind::HalvornBank);
    bank_route.set_drive_target(6.0f);
    EXPECT_EQ(bank_route.drive_db(), 6.0f);
    EXPECT_EQ(bank_route.bank()->input_gain(0).remaining(), 0u);

    auto drive_route = PreparedBriskoFullBoundAmpRoute::prepare_drive_amp_route(48000, 256, 0.0f).value();
    EXPECT_EQ(drive_route.amp_kind(), AmpKind::Drive);
    {
        platform::testing::AllocationGuard guard;
        drive_route.set_drive_target(6.0f);
    }
    const PreparedDriveAmp& amp = *drive_route.drive_amp();
    EXPECT_EQ(amp.drive_gain().target(), 1.9952623f);
    EXPECT_FLOAT_EQ(amp.drive_amount().target(), 0.4f);
    EXPECT_EQ(amp.drive_gain().remaining(), 960u);
    EXPECT_EQ(amp.drive_amount().remaining(), 960u);
    std::vector<float> block(256, 0.1f);
    // Three blocks cover 768 frames and the fourth reaches 1024, so both 960-frame ramps end
    // inside the last block.
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(drive_route.process(block));
    EXPECT_EQ(amp.drive_gain().current(), 1.9952623f) << "landed after 960 frames";
    EXPECT_EQ(amp.drive_amount().current(), amp.drive_amount().target());
    EXPECT_EQ(amp.held_level().current(), 1.0f);
    // The same drive again starts nothing.
    drive_route.set_drive_target(6.0f);
    EXPECT_EQ(amp.drive_gain().remaining(), 0u);
    EXPECT_EQ(amp.drive_amount().remaining(), 0u);
}

TEST(PreparedBriskoFullBoundAmpRoute, PrepareKeepsEachErrorWithItsPayload) {
    const auto snapshots = amp_model::factory_halvorn_snapshots();
    const auto rate = prepare_halvorn_three_channel_amp_route(snapshots, {}, 32000, 256, 0.0f);
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().kind, AmpRoutePrepareError::Kind::AudioSpec);
    EXPECT_EQ(rate.error().audio_format.value, 32000u);
    auto damaged = snapshots;
    // Only the view of snapshot 2 gets shorter, by one element; the data behind it is untouched.
    // The error has to name that channel.
    damaged[2] = damaged[2].first(damaged[2].size() - 1);
    const auto model = prepare_halvorn_three_channel_amp_route(damaged, {}, 48000, 256, 0.0f);
    ASSERT_FALSE(model);
    EXPECT_EQ(to_string(model.error()), "Bank(FactoryModel { channel: 2, code: 255 })");
}

// Estimates the frequency from upward zero crossings, placed between samples by a straight line:
// for -0.1 then 0.3 the offset is -0.1 / -0.4 = 0.25 of a sample. The condition puts the earlier
// value strictly below the later one, so the divisor is never 0. The number of whole periods over
// the time they span gives the result; fewer than two crossings give 0.
double crossing_frequency(std::span<const float> y, std::uint32_t rate) {
    std::vector<double> ups;
    for (std::size_t i = 1; i < y.size(); ++i) {
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) ups.push_back(i - 1 + y[i - 1] / (y[i - 1] - y[i]));
    }
    if (ups.size() < 2) return 0.0;
    return (ups.size() - 1) * static_cast<double>(rate) / (ups.back() - ups.front());
}

TEST(PreparedBriskoFullBoundAmpRoute, ASineKeepsItsFrequencyAtEveryRate) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        amp_model::HalvornChannelControls controls;
        controls.channel = 1;
        auto route =
            prepare_halvorn_three_channel_amp_route(amp_model::factory_halvorn_snapshots(), controls, rate, 512, 3.0f)
                .value();
        route.set_boost_target(true);
        // Half a second holds 165 periods of 330 Hz. The frequency check skips the first 0.1 s,
        // where the boost fades in, and measures about 132 of them.
        std::vector<float> x(rate / 2);
        for (std::size_t t = 0; t < x.size(); ++t) {
            x[t] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 330.0 * t / rate));
        }
        {
            platform::testing::AllocationGuard guard;
            for (std::size_t at = 0; at < x.size(); at += 512) {
                ASSERT_TRUE(route.process(std::span(x).subspan(at, std::min<std::size_t>(512, x.size() - at))));
            }
        }
        // This has to come before the frequency check: a NaN fails both comparisons in
        // crossing_frequency and would just be passed over there.
        for (float v : x) ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(crossing_frequency(std::span(x).subspan(rate / 10), rate), 330.0, 0.5);
    }
}

// Covers two cases with nothing to do: a newly prepared stage whose amount was never set, on
// different sides, and full amount on equal sides. In the second, 3000 frames outlast the
// 882-frame ramp, so moving and settled amounts are both covered.
TEST(PreparedHalvornDepthFinish, LeavesMonoAndAmountZeroUnchanged) {
    std::vector<float> left(3000), right(3000);
    for (std::size_t t = 0; t < left.size(); ++t) {
        left[t] = 0.5f * static_cast<float>(std::sin(0.01 * t));
        right[t] = 0.3f * static_cast<float>(std::cos(0.013 * t));
    }
    auto finish = PreparedHalvornDepthFinish::prepare(48000);
    EXPECT_FLOAT_EQ(finish.coefficient(), static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 160.0 / 48000)));
    std::vector<float> l = left, r = right;
    finish.process_planar_in_place(l, r);
    EXPECT_EQ(bits(l), bits(left));
    EXPECT_EQ(bits(r), bits(right));

    auto full = PreparedHalvornDepthFinish::prepare(44100);
    full.set_amount(44100, 1.0f);
    std::vector<float> same_l = left, same_r = left;
    full.process_planar_in_place(same_l, same_r);
    EXPECT_EQ(bits(same_l), bits(left));
    EXPECT_EQ(bits(same_r), bits(left));

    // Different sides at full amount: the low end moves, and toward the mid.
    std::vector<float> dl = left, dr = right;
    auto pulled = PreparedHalvornDepthFinish::prepare(48000);
    pulled.set_amount(48000, 1.0f);
    pulled.process_planar_in_place(dl, dr);
    EXPECT_NE(bits(dl), bits(left));
}

TEST(PreparedHalvornDepthFinish, AmountRampsOverAFiftiethOfASecond) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        auto finish = PreparedHalvornDepthFinish::prepare(rate);
        finish.set_amount(rate, 0.8f);
        const std::uint32_t n = rate / 50;
        EXPECT_EQ(finish.frames_remaining(), n);
        std::vector<float> l(n - 1, 0.1f), r(n - 1, -0.1f);
        {
            platform::testing::AllocationGuard guard;
            finish.process_planar_in_place(l, r);
        }
        EXPECT_NE(finish.amount(), 0.8f);
        // The ramp has one frame left, so the first of these finishes it. The amount must equal
        // 0.8f exactly, not a sum of steps close to it, and one_l[4], past the shorter side, keeps
        // its value.
        std::vector<float> one_l(5, 0.1f), one_r(3, -0.1f);  // processes the 3 frames both have
        finish.process_planar_in_place(one_l, one_r);
        EXPECT_EQ(finish.amount(), 0.8f);
        EXPECT_EQ(one_l[4], 0.1f);
    }
    auto tiny = PreparedHalvornDepthFinish::prepare(48000);
    // 10 / 50 is 0 in whole numbers, so the length has to be raised to 1.
    tiny.set_amount(10, 0.5f);
    EXPECT_EQ(tiny.frames_remaining(), 1u) << "at least one frame";
}

TEST(PreparedSwitchableBriskoFullBoost, ProcessingAndResetDoNotAllocate) {
    auto boost = PreparedSwitchableBriskoFullBoost::prepare(mono(96000)).value();
    std::vector<float> x(512, 0.3f);
    // Everything that allocates is made before the guard, and the guard, declared last, is
    // destroyed first, so the vector's release falls outside it. The fade takes 1920 frames at 96
    // kHz, so after 512 the target turns back midway, and reset also lands inside a fade.
    platform::testing::AllocationGuard guard;
    boost.set_target(true);
    ASSERT_TRUE(boost.try_process_block(x));
    boost.set_target(false);
    boost.process_block(x);
    boost.reset();
}

}  // namespace

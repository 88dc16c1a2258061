#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "effects/suite/reverb_v2.hpp"
#include "effects/suite/tests/effects_test_util.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_effects_suite {
namespace {

using namespace testing;
using Id = FullEffectsParameterId;
using Child = ReverbChild;

TEST(ReverbV2, SizesAndStartingChild) {
    struct Case {
        std::uint32_t rate;
        std::size_t pre_delay;
        std::size_t line;
    };
    for (const Case& c :
         {Case{44100, 9045, 6619}, Case{48000, 9844, 7204}, Case{88200, 18085, 13234}, Case{96000, 19684, 14404}}) {
        PreparedReverbV2 unit(c.rate, FullEffectsParameters::default_parameters());
        EXPECT_EQ(unit.pre_delay_length(), c.pre_delay);
        EXPECT_EQ(unit.line_length(), c.line);
        EXPECT_EQ(unit.tail_frames(), 60ull * c.rate);
        EXPECT_EQ(unit.ramp_frames(), rack_ramp_frames(c.rate));
    }
    PreparedReverbV2 plate(48000, with({{Id::ReverbMode, 1.0f / 3.0f}}));
    for (Child c : {Child::Room, Child::Plate, Child::Hall, Child::Quorl})
        EXPECT_TRUE(plate.enable_ramp(c).at_rest_at(c == Child::Plate ? 1.0f : 0.0f));
}

TEST(ReverbV2DeathTest, RefusesAnUnsupportedRate) {
    EXPECT_DEATH(PreparedReverbV2(0, FullEffectsParameters::default_parameters()), "supported rate");
}

TEST(ReverbV2, LineGainsStayBelowTheCap) {
    EXPECT_EQ(fdn_line_gain(1e-4f, 1000.0f), 0.9997f);
    EXPECT_FLOAT_EQ(fdn_line_gain(0.1f, 1.0f), std::pow(10.0f, -0.3f));
    EXPECT_EQ(fdn_line_gain(0.1f, 0.0f), fdn_line_gain(0.1f, 0.1f));  // the decay floor

    const std::uint32_t rate = 48000;
    PreparedReverbV2 unit(rate, with({{Id::ReverbEnabled, 1.0f},
                                      {Id::ReverbMode, 1.0f},
                                      {Id::ReverbDecay, 1.0f},
                                      {Id::ReverbModulation, 0.0f},
                                      {Id::ReverbSize, 1.0f}}));
    run(unit, noise(rate / 10, 4, 0.3f));
    for (std::size_t j = 0; j < k_fdn_lines; ++j) {
        EXPECT_FLOAT_EQ(unit.line_scaled_decay(Child::Quorl, j), 25.6f);
        EXPECT_GT(unit.line_gain(Child::Quorl, j), 0.9f);
        EXPECT_LE(unit.line_gain(Child::Quorl, j), 0.9997f);
    }
}

// The cache only saves work: with modulation 0 (and gliding decays and sizes
// in between) the output equals that of a unit that always recomputes.
TEST(ReverbV2, GainCacheDoesNotChangeTheOutput) {
    const std::uint32_t rate = 44100;
    auto p = with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbModulation, 0.0f}});
    PreparedReverbV2 cached(rate, p), computed(rate, p);
    computed.set_gain_cache_enabled_for_tests(false);
    for (std::uint32_t flags : {0x01010101u, 0x00010001u}) {
        cached.set_child_enables(flags);
        computed.set_child_enables(flags);
        const Stereo in = noise(rate / 2, flags);
        expect_bit_identical(run(cached, in), run(computed, in));
        ASSERT_TRUE(p.set_normalized(Id::ReverbDecay, 0.6f).has_value());
        ASSERT_TRUE(p.set_normalized(Id::ReverbHallSize, 0.9f).has_value());
        cached.set_parameters(p);
        computed.set_parameters(p);
    }
}

// With modulation on, every line's gain is recomputed each frame from its
// swinging delay, the powers of ten of all lines in one batch: each line's
// gain must be that of the scalar formula for the delay and decay it used,
// to within the few units in the last place the vector library may differ.
TEST(ReverbV2, BatchedLineGainsFollowTheScalarFormula) {
    const std::uint32_t rate = 48000;
    auto p = with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbModulation, 0.7f}, {Id::ReverbDecay, 0.4f}});
    PreparedReverbV2 unit(rate, p);
    unit.set_child_enables(0x01010101u);
    for (int block = 0; block < 3; ++block) {
        run(unit, noise(rate / 7, 20 + block, 0.5f));
        for (Child c : {Child::Room, Child::Plate, Child::Hall, Child::Quorl})
            for (std::size_t j = 0; j < k_fdn_lines; ++j) {
                const float gain = unit.line_gain(c, j);
                const float scalar = fdn_line_gain(unit.line_delay_seconds(c, j), unit.line_scaled_decay(c, j));
                EXPECT_GT(gain, 0.0f);
                EXPECT_LE(std::fabs(gain - scalar), 4.0f * std::numeric_limits<float>::epsilon() * scalar)
                    << static_cast<int>(c) << " " << j << ": " << gain << " vs " << scalar;
            }
        ASSERT_TRUE(p.set_normalized(Id::ReverbDecay, 0.4f + 0.2f * static_cast<float>(block + 1)).has_value());
        unit.set_parameters(p);
    }
}

TEST(ReverbV2, PreDelayBelowOneFrameUsesTheUndelayedSend) {
    const std::uint32_t rate = 48000;
    const Stereo in = noise(rate / 4, 8);
    auto render = [&](float pre_delay) {
        PreparedReverbV2 unit(rate, with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbPreDelay, pre_delay}}));
        return run(unit, in);
    };
    const Stereo none = render(0.0f);
    expect_bit_identical(render(0.01f), none);               // 0.96 frames
    const Stereo two = render(0.0145f);                      // 2.0 frames
    EXPECT_NE(bits(two.left[5000]), bits(none.left[5000]));  // after the shortest line
}

TEST(ReverbV2, MonoInputGivesDifferentSides) {
    const std::uint32_t rate = 48000;
    for (float mode : {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}) {
        PreparedReverbV2 unit(rate, with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbMode, mode}}));
        Stereo in = noise(rate / 4, 9);
        in.right = in.left;
        const Stereo out = run(unit, in);
        double difference = 0.0;
        for (std::size_t i = 0; i < out.left.size(); ++i) difference += std::fabs(out.left[i] - out.right[i]);
        EXPECT_GT(difference / out.left.size(), 1e-3) << mode;
    }
}

TEST(ReverbV2, SendOffLetsTheTailRingOutToIdle) {
    const std::uint32_t rate = 48000;
    auto p = with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbMode, 1.0f}, {Id::ReverbDecay, 0.8f}});
    PreparedReverbV2 unit(rate, p);
    unit.set_child_enables(0x01010101u);
    run(unit, noise(rate / 2, 10, 0.8f));
    ASSERT_TRUE(p.set_normalized(Id::ReverbEnabled, 0.0f).has_value());
    unit.set_parameters(p);
    const Stereo tail = run(unit, silence(rate / 2));
    double late = 0.0;
    for (std::size_t i = rate / 4; i < rate / 2; ++i) late += std::fabs(tail.left[i]);
    EXPECT_GT(late, 1.0);  // still ringing a quarter second after the send closed
    const std::size_t limit = 120 * rate;
    EXPECT_LT(frames_until_idle(unit, limit), limit);
    EXPECT_TRUE(unit.idle());
    EXPECT_EQ(unit.level(), 0.0f);
}

// Second-order sections for the test's band filter (cookbook, Q = 1/sqrt 2).
struct Section {
    double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
    double process(double x) {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};
Section butterworth(double rate, double f, bool high) {
    const double w = 2.0 * std::numbers::pi * f / rate, c = std::cos(w), alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;
    const double b0 = high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0, b1 = high ? -(1.0 + c) : 1.0 - c;
    return {b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// Schroeder backward integration of the hall's impulse response in a
// 200-1000 Hz band, fitted from -5 to -35 dB and extrapolated to -60 dB.
TEST(ReverbV2, HallDecayTimeMatchesTheDecayParameter) {
    const std::uint32_t rate = 48000;
    const float v = std::log(8.0f) / std::log(80.0f);  // T = 0.25 x 80^v = 2 s
    const auto p = with({{Id::ReverbEnabled, 1.0f},
                         {Id::ReverbMode, 2.0f / 3.0f},
                         {Id::ReverbTone, 1.0f},
                         {Id::ReverbModulation, 0.0f},
                         {Id::ReverbDecay, v},
                         {Id::ReverbMix, 0.75f}});
    EXPECT_NEAR(p.reverb_decay_seconds_voice(2), 2.0f, 1e-4f);
    PreparedReverbV2 unit(rate, p);
    Stereo in = silence(5 * rate);
    in.left[0] = 1.0f;
    in.right[0] = 1.0f;
    const Stereo out = run(unit, in);

    std::vector<Section> band = {butterworth(rate, 200.0, true), butterworth(rate, 200.0, true),
                                 butterworth(rate, 1000.0, false), butterworth(rate, 1000.0, false)};
    std::vector<double> energy(out.left.size());
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        double y = out.left[i] - in.left[i];
        for (Section& s : band) y = s.process(y);
        energy[i] = y * y;
    }
    std::vector<double> integrated(energy.size() + 1, 0.0);
    for (std::size_t i = energy.size(); i-- > 0;) integrated[i] = integrated[i + 1] + energy[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < energy.size(); ++i) {
        const double db = 10.0 * std::log10(integrated[i] / integrated[0]);
        if (db > -5.0 || db < -35.0) continue;
        const double t = static_cast<double>(i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    ASSERT_GT(count, 1000u);
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);  // dB per second
    const double t60 = -60.0 / slope;
    std::printf("measured hall decay time: %.3f s\n", t60);
    EXPECT_NEAR(t60, 2.0, 0.4);
}

TEST(ReverbV2, ResetEqualsAFreshUnit) {
    const std::uint32_t rate = 44100;
    auto p = with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbMode, 1.0f}});
    PreparedReverbV2 unit(rate, p);
    run(unit, noise(rate / 2, 1));
    ASSERT_TRUE(p.set_normalized(Id::ReverbDecay, 0.7f).has_value());
    ASSERT_TRUE(p.set_normalized(Id::ReverbQuorlTone, 0.1f).has_value());
    ASSERT_TRUE(p.set_normalized(Id::ReverbPreDelay, 0.5f).has_value());
    unit.set_parameters(p);
    run(unit, noise(rate / 3, 2));
    unit.reset(p);
    PreparedReverbV2 fresh(rate, p);
    const Stereo in = noise(rate, 3);
    expect_bit_identical(run(unit, in), run(fresh, in));
}

// Announcing each block's length lets the unit work ahead (delays, gains,
// tap reads and damping for many frames at once); the output must be that of
// frame-by-frame processing bit for bit, also through process_block (which
// runs each stage over the frames read ahead): while the lines fill and after, with
// every delay swinging, with cached gains, with pre-delays so short that
// their taps must be read frame by frame, across parameter glides that start
// between blocks, and across a reset in the middle of a block.
TEST(ReverbV2, WorkingAheadEqualsFrameByFrame) {
    struct Case {
        std::uint32_t rate;
        FullEffectsParameters params;
        std::uint32_t children;
        AheadCalls calls;
    };
    const auto short_pre_delay = with({{Id::ReverbEnabled, 1.0f},
                                       {Id::ReverbSize, 0.0f},
                                       {Id::ReverbModulation, 1.0f},
                                       {Id::ReverbPreDelay, 0.0145f}});  // about 2 frames: taps hardly read ahead
    const Case cases[] = {
        {48000, with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbModulation, 0.7f}}), 0x01010101u, AheadCalls::PerFrame},
        {96000, with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbModulation, 0.0f}}), 0x00010001u, AheadCalls::PerFrame},
        {44100, short_pre_delay, 0x01000100u, AheadCalls::PerFrame},
        {48000, with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbModulation, 0.7f}}), 0x01010101u, AheadCalls::PerBlock},
        {44100, short_pre_delay, 0x01010101u, AheadCalls::PerBlock},
        {88200, with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbPreDelay, 0.0f}}), 0x01010101u, AheadCalls::PerBlock},
    };
    for (const Case& c : cases) {
        PreparedReverbV2 ahead(c.rate, c.params), frame_by_frame(c.rate, c.params);
        ahead.set_child_enables(c.children);
        frame_by_frame.set_child_enables(c.children);
        auto changed = c.params;
        ASSERT_TRUE(changed.set_normalized(Id::ReverbDecay, 0.8f).has_value());
        ASSERT_TRUE(changed.set_normalized(Id::ReverbSize, 0.9f).has_value());
        ASSERT_TRUE(changed.set_normalized(Id::ReverbTone, 0.2f).has_value());
        ASSERT_TRUE(changed.set_normalized(Id::ReverbPreDelay, 0.05f).has_value());  // glides through 1 .. 24 frames
        SCOPED_TRACE(c.rate);
        constexpr std::size_t k_block = 333;
        expect_working_ahead_equals_frame_by_frame(ahead, frame_by_frame, noise(c.rate * 2 / 5, c.rate), changed,
                                                   k_block, 3 * k_block, 7 * k_block + 100, c.calls);
    }
}

// At the defaults every child has the same pre-delay, so the unit working
// ahead reads the pre-delay line once for them all and copies the reads. A
// child leaving the shared pre-delay, one moving by a hair (its glide's steps
// round away, so its rows match the others' but in the frames where it lands),
// two children meeting on a new one, and the first child leaving (the others
// then read for themselves) must each still get their own reads: the output
// stays that of frame-by-frame processing bit for bit.
TEST(ReverbV2, ChildrenSharingAPreDelayKeepTheirOwnReads) {
    using Change = std::vector<std::pair<Id, float>>;
    float hair = FullEffectsParameters::default_parameters()[Id::ReverbPlatePreDelay];
    for (int ulp = 0; ulp < 4; ++ulp) hair = std::nextafter(hair, 1.0f);
    for (const auto& [name, change] :
         {std::pair{"plate leaves", Change{{Id::ReverbPlatePreDelay, 0.3f}}},
          {"plate moves by a hair", Change{{Id::ReverbPlatePreDelay, hair}}},
          {"hall and quorl meet on a new one", Change{{Id::ReverbHallPreDelay, 0.3f}, {Id::ReverbQuorlPreDelay, 0.3f}}},
          {"room leaves for a pre-delay read frame by frame", Change{{Id::ReverbRoomPreDelay, 0.0145f}}}}) {
        SCOPED_TRACE(name);
        expect_child_change_keeps_frame_by_frame<PreparedReverbV2>(
            with({{Id::ReverbEnabled, 1.0f}, {Id::ReverbModulation, 0.7f}}), change);
    }
}

TEST(ReverbV2, ProcessingDoesNotAllocate) {
    auto p = with({{Id::ReverbEnabled, 1.0f}});
    PreparedReverbV2 unit(48000, p);
    ASSERT_TRUE(p.set_normalized(Id::ReverbDecay, 0.9f).has_value());
    platform::testing::AllocationGuard guard;
    unit.set_child_enables(0x01010101u);
    unit.set_parameters(p);
    for (int b = 0; b < 100; ++b) {
        if (!unit.begin_block()) continue;
        for (int i = 0; i < 64; ++i) unit.process_sample(0.1f * std::sin(0.1f * i), 0.2f);
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite

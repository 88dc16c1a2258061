#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "effects/suite/delay_v2.hpp"
#include "effects/suite/tests/effects_test_util.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_effects_suite {
namespace {

using namespace testing;
using Id = FullEffectsParameterId;
using Child = DelayChild;

constexpr std::uint32_t only(Child c) { return 1u << (8 * static_cast<unsigned>(c)); }

TEST(DelayV2, BufferSizesAndStartingChild) {
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
    };
    for (const Case& c : {Case{44100, 136718}, Case{48000, 148808}, Case{88200, 273428}, Case{96000, 297608}}) {
        EXPECT_EQ(delay_buffer_frames(c.rate), c.frames);
        PreparedDelayV2 unit(c.rate, FullEffectsParameters::default_parameters());
        EXPECT_EQ(unit.buffer_length(), c.frames);
        EXPECT_EQ(unit.tail_frames(), 30ull * c.rate);
    }
    PreparedDelayV2 unit(48000, with({{Id::DelayMode, 1.0f}}));
    EXPECT_TRUE(unit.enable_ramp(Child::Tape).at_rest_at(1.0f));
    EXPECT_TRUE(unit.enable_ramp(Child::Analog).at_rest_at(0.0f));
    EXPECT_TRUE(unit.enable_ramp(Child::Digital).at_rest_at(0.0f));
}

TEST(DelayV2DeathTest, RefusesAnUnsupportedRate) {
    EXPECT_DEATH(PreparedDelayV2(22050, FullEffectsParameters::default_parameters()), "supported rate");
}

TEST(DelayV2, RequestedDelayFrames) {
    // Sync at 140 BPM, division 4 (half a beat): 214.2857 ms.
    const auto synced = with({{Id::DelaySync, 1.0f}, {Id::Tempo, 0.5f}, {Id::DelayDivision, 4.0f / 9.0f}});
    EXPECT_NEAR(requested_delay_frames(48000, synced, 0), 10285.714f, 0.01f);
    EXPECT_NEAR(requested_delay_frames(48000, synced, 2), 10285.714f, 0.01f);
    // Free time at v = 1 is 1500 ms.
    EXPECT_EQ(requested_delay_frames(96000, with({{Id::DelayTime, 1.0f}}), 1), 144000.0f);
    // 40 BPM and two beats: 3000 ms, exactly the clamp.
    const auto longest = with({{Id::DelaySync, 1.0f}, {Id::Tempo, 0.0f}, {Id::DelayDivision, 1.0f}});
    EXPECT_EQ(requested_delay_frames(48000, longest, 0), 144000.0f);
    EXPECT_EQ(requested_delay_frames(44100, longest, 0), 132300.0f);
    // A child's own copy: only the tape child syncs here.
    const auto tape_sync = with({{Id::DelayTapeSync, 1.0f}, {Id::Tempo, 0.4f}, {Id::DelayTapeDivision, 7.0f / 9.0f}});
    EXPECT_NEAR(requested_delay_frames(48000, tape_sync, 2), 24000.0f, 0.01f);  // one beat at 120 BPM
    EXPECT_NEAR(requested_delay_frames(48000, tape_sync, 0), 20.0f * std::pow(75.0f, 0.45f) * 48.0f, 0.05f);
}

TEST(DelayV2, DelayClampsToTwoFramesAndThreeSeconds) {
    EXPECT_EQ(delay_frames_from_millis(48000, 0.001f), 2.0f);
    EXPECT_EQ(delay_frames_from_millis(48000, 0.0f), 2.0f);
    EXPECT_EQ(delay_frames_from_millis(48000, std::nanf("")), 2.0f);
    EXPECT_EQ(delay_frames_from_millis(48000, 5000.0f), 144000.0f);
    EXPECT_EQ(delay_frames_from_millis(88200, 10.0f), 882.0f);
    // The shortest free time, 20 ms, is well above the floor.
    EXPECT_EQ(requested_delay_frames(44100, with({{Id::DelayTime, 0.0f}}), 0), 882.0f);
}

// An impulse through the digital child (no modulation or feedback, open tone,
// full mix) comes back at the requested delay.
TEST(DelayV2, EchoArrivesAtTheRequestedDelay) {
    const std::uint32_t rate = 48000;
    for (float v : {0.3711f, 0.9067f}) {  // about 100 ms and 1 s
        const auto p = with({{Id::DelayEnabled, 1.0f},
                             {Id::DelayMode, 0.5f},
                             {Id::DelayTime, v},
                             {Id::DelayFeedback, 0.0f},
                             {Id::DelayModulation, 0.0f},
                             {Id::DelayTone, 1.0f},
                             {Id::DelayMix, 1.0f},
                             {Id::DelayDuck, 0.0f}});
        const float expected = requested_delay_frames(rate, p, 1);
        PreparedDelayV2 unit(rate, p);
        Stereo in = silence(static_cast<std::size_t>(expected) + 2000);
        in.left[0] = 1.0f;
        in.right[0] = 1.0f;
        const Stereo out = run(unit, in);
        const auto peak = std::max_element(out.left.begin() + 1, out.left.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_NEAR(static_cast<double>(peak - out.left.begin()), expected, 2.0) << v;
        EXPECT_GT(std::fabs(*peak), 0.5f);
    }
}

TEST(DelayV2, PingPongEchoesLeftThenRight) {
    const std::uint32_t rate = 48000;
    const auto p = with({{Id::DelayEnabled, 1.0f},
                         {Id::DelayMode, 0.5f},
                         {Id::DelayTime, 0.3711f},
                         {Id::DelayFeedback, 0.5f / 0.92f},
                         {Id::DelayModulation, 0.0f},
                         {Id::DelayTone, 1.0f},
                         {Id::DelayMix, 1.0f},
                         {Id::DelayDuck, 0.0f},
                         {Id::DelayPingPong, 1.0f}});
    const auto d = static_cast<std::size_t>(std::lround(requested_delay_frames(rate, p, 1)));
    PreparedDelayV2 unit(rate, p);
    Stereo in = silence(3 * d + 500);
    in.left[0] = 1.0f;
    const Stereo out = run(unit, in);
    auto energy = [&](const std::vector<float>& ch, std::size_t at) {
        double sum = 0.0;
        for (std::size_t i = at - 20; i < at + 20; ++i) sum += static_cast<double>(ch[i]) * ch[i];
        return sum;
    };
    EXPECT_GT(energy(out.left, d), 0.1);
    EXPECT_LT(energy(out.right, d), 1e-6);
    EXPECT_GT(energy(out.right, 2 * d), 0.01);
    EXPECT_LT(energy(out.left, 2 * d), 1e-6);
    EXPECT_GT(energy(out.left, 3 * d), 1e-3);
}

// Ducking 1 with a steady peak of 1 divides the echo gain by 1 + 10.
TEST(DelayV2, DuckingDividesTheEchoByEleven) {
    const std::uint32_t rate = 48000;
    auto echo_rms = [&](float duck) {
        const auto p = with({{Id::DelayEnabled, 1.0f},
                             {Id::DelayMode, 0.5f},
                             {Id::DelayTime, 0.3711f},
                             {Id::DelayFeedback, 0.0f},
                             {Id::DelayModulation, 0.0f},
                             {Id::DelayTone, 1.0f},
                             {Id::DelayDuck, duck}});
        PreparedDelayV2 unit(rate, p);
        // A square wave of peak 1 keeps the envelope at 1; its echo is the
        // same square wave delayed, so out - x measures the echo.
        Stereo in = silence(rate);
        for (std::size_t i = 0; i < in.left.size(); ++i) in.left[i] = in.right[i] = (i / 120) % 2 == 0 ? 1.0f : -1.0f;
        const Stereo out = run(unit, in);
        double sum = 0.0;
        for (std::size_t i = rate / 2; i < rate; ++i) sum += std::pow(out.left[i] - in.left[i], 2.0);
        return std::sqrt(sum);
    };
    EXPECT_NEAR(echo_rms(1.0f) / echo_rms(0.0f), 1.0 / 11.0, 0.02 / 11.0);
}

// Each child's line depends only on the input, so the output with two children
// is the dry signal plus the gains times the average of their echoes.
TEST(DelayV2, ChildrenAreAveragedByTheirEnables) {
    const std::uint32_t rate = 44100;
    const auto equal = with({{Id::DelayEnabled, 1.0f}, {Id::DelayTime, 0.2f}, {Id::DelayFeedback, 0.6f}});
    auto unequal = equal;
    ASSERT_TRUE(unequal.set_normalized(Id::DelayTapeMix, 0.9f).has_value());
    const Stereo in = noise(20000, 5, 0.5f);
    for (const auto& p : {equal, unequal}) {
        auto run_with = [&](std::uint32_t flags) {
            PreparedDelayV2 unit(rate, p);
            unit.set_child_enables(flags);
            // Let the enables settle before comparing: start from rest.
            unit.reset(p);
            return run(unit, in);
        };
        const Stereo analog = run_with(only(Child::Analog));
        const Stereo tape = run_with(only(Child::Tape));
        const Stereo both = run_with(only(Child::Analog) | only(Child::Tape));
        for (std::size_t i = 0; i < in.left.size(); ++i) {
            const float expected = in.left[i] + ((analog.left[i] - in.left[i]) + (tape.left[i] - in.left[i])) / 2.0f;
            ASSERT_NEAR(both.left[i], expected, 1e-5f) << i;
        }
    }
}

TEST(DelayV2, SwitchedOffTheSendFadesAndTheEchoesRingOutToIdle) {
    const std::uint32_t rate = 48000;
    auto p = with({{Id::DelayEnabled, 1.0f},
                   {Id::DelayMode, 0.5f},
                   {Id::DelayTime, 0.0f},
                   {Id::DelayFeedback, 0.9f / 0.92f},
                   {Id::DelayMix, 0.5f}});
    PreparedDelayV2 unit(rate, p);
    const Stereo burst = noise(rate / 2, 11, 0.8f);
    run(unit, burst);

    ASSERT_TRUE(p.set_normalized(Id::DelayEnabled, 0.0f).has_value());
    unit.set_parameters(p);
    EXPECT_EQ(unit.send_ramp().remaining, unit.ramp_frames());
    const Stereo more = noise(unit.ramp_frames(), 12, 0.8f);
    run(unit, more, unit.ramp_frames());
    EXPECT_TRUE(unit.send_ramp().at_rest_at(0.0f));

    // The echoes go on after the send is closed...
    const Stereo tail = run(unit, silence(rate / 10));
    double energy = 0.0;
    for (float v : tail.left) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1e-3);
    // ...and, in the default floating-point mode, the unit idles in bounded time.
    const std::size_t limit = 60 * rate;
    const std::size_t took = frames_until_idle(unit, limit);
    EXPECT_LT(took, limit);
    EXPECT_TRUE(unit.idle());
    EXPECT_EQ(unit.level(), 0.0f);
}

TEST(DelayV2, ResetEqualsAFreshUnit) {
    const std::uint32_t rate = 48000;
    auto p =
        with({{Id::DelayEnabled, 1.0f}, {Id::DelayMode, 1.0f}, {Id::DelayFeedback, 0.7f}, {Id::DelayPingPong, 1.0f}});
    PreparedDelayV2 unit(rate, p);
    run(unit, noise(rate / 2, 1));
    ASSERT_TRUE(p.set_normalized(Id::DelayTime, 0.2f).has_value());
    ASSERT_TRUE(p.set_normalized(Id::DelayTapeTone, 0.1f).has_value());
    ASSERT_TRUE(p.set_normalized(Id::DelayModulation, 0.6f).has_value());
    unit.set_parameters(p);
    run(unit, noise(rate / 3, 2));
    unit.reset(p);
    PreparedDelayV2 fresh(rate, p);
    const Stereo in = noise(rate, 3);
    expect_bit_identical(run(unit, in), run(fresh, in));
}

// Announcing each block's length lets the unit work ahead (ramps, LFO sines,
// tap reads and filters for many frames at once); the output must be that of
// frame-by-frame processing bit for bit, also through process_block (which
// runs each stage over the frames read ahead): while the lines fill, with
// swinging delays, ping-pong, feedback and children mixed apart, across
// glides that start between blocks (the delay time too) and across a reset in
// the middle of a block.
TEST(DelayV2, WorkingAheadEqualsFrameByFrame) {
    struct Case {
        std::uint32_t rate;
        FullEffectsParameters params;
        std::uint32_t children;
        AheadCalls calls;
    };
    const auto shortest =
        with({{Id::DelayEnabled, 1.0f}, {Id::DelayTime, 0.0f}, {Id::DelayModulation, 1.0f}, {Id::DelayFeedback, 0.9f}});
    const auto ping_pong =
        with({{Id::DelayEnabled, 1.0f}, {Id::DelayPingPong, 1.0f}, {Id::DelayDuck, 0.5f}, {Id::DelayTapeMix, 0.9f}});
    const Case cases[] = {
        {48000, shortest, 0x010101u, AheadCalls::PerFrame},
        {88200, ping_pong, 0x010001u, AheadCalls::PerFrame},
        {44100, shortest, 0x010101u, AheadCalls::PerBlock},
        {96000, ping_pong, 0x010101u, AheadCalls::PerBlock},
    };
    for (const Case& c : cases) {
        PreparedDelayV2 ahead(c.rate, c.params), frame_by_frame(c.rate, c.params);
        ahead.set_child_enables(c.children);
        frame_by_frame.set_child_enables(c.children);
        auto changed = c.params;
        ASSERT_TRUE(changed.set_normalized(Id::DelayTime, 0.1f).has_value());
        ASSERT_TRUE(changed.set_normalized(Id::DelayTone, 0.3f).has_value());
        ASSERT_TRUE(changed.set_normalized(Id::DelayModulation, 0.5f).has_value());
        SCOPED_TRACE(c.rate);
        constexpr std::size_t k_block = 333;
        expect_working_ahead_equals_frame_by_frame(ahead, frame_by_frame, noise(c.rate / 2, c.rate), changed, k_block,
                                                   30 * k_block, 50 * k_block + 7, c.calls);
    }
}

// The LFO sines come in vector batches, which may differ from sinf by a few
// units in the last place: every read delay must be that of the scalar
// formula, requested delay + swing x sin(2 pi phase) (the right side a 0.29
// turn later), to within that much.
TEST(DelayV2, BatchedSinesFollowTheScalarFormula) {
    const std::uint32_t rate = 48000;
    const float rate_f = static_cast<float>(rate);
    const auto p = with({{Id::DelayEnabled, 1.0f}, {Id::DelayModulation, 0.8f}, {Id::DelayTime, 0.3f}});
    PreparedDelayV2 unit(rate, p);
    unit.set_child_enables(0x010101u);
    constexpr float k_lfo_hz[] = {0.23f, 0.17f, 0.11f};
    constexpr float k_swing_factor[] = {0.55f, 0.2f, 1.0f};
    const auto wrap = [](float x) { return x >= 1.0f ? x - 1.0f : x; };
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    constexpr float k_eps = std::numeric_limits<float>::epsilon();
    std::array<float, k_delay_children> phase{};
    const Stereo in = noise(rate * 6, 5, 0.3f);  // long enough for every LFO to turn about once
    for (std::size_t at = 0; at < in.left.size(); at += 64) {
        ASSERT_TRUE(unit.begin_block(64));
        for (std::size_t i = at; i < at + 64; ++i) {
            unit.process_sample(in.left[i], in.right[i]);
            for (std::size_t c = 0; c < k_delay_children; ++c) {
                const float d = requested_delay_frames(rate, p, c);
                const float swing = (p.delay_modulation_millis_voice(c) * rate_f / 1000.0f) * k_swing_factor[c];
                const float left = d + swing * sinf(two_pi * phase[c]);
                const float right = d + swing * sinf(two_pi * wrap(phase[c] + 0.29f));
                const float tolerance = 4.0f * k_eps * swing + 2.0f * k_eps * d;
                const auto [read_left, read_right] = unit.read_delays(static_cast<Child>(c));
                ASSERT_NEAR(read_left, left, tolerance) << c << " " << i;
                ASSERT_NEAR(read_right, right, tolerance) << c << " " << i;
                phase[c] = wrap(phase[c] + k_lfo_hz[c] / rate_f);
            }
        }
    }
}

TEST(DelayV2, ProcessingDoesNotAllocate) {
    auto p = with({{Id::DelayEnabled, 1.0f}});
    PreparedDelayV2 unit(48000, p);
    ASSERT_TRUE(p.set_normalized(Id::DelayTime, 0.9f).has_value());
    platform::testing::AllocationGuard guard;
    unit.set_child_enables(0x010101u);
    unit.set_parameters(p);
    for (int b = 0; b < 100; ++b) {
        if (!unit.begin_block()) continue;
        for (int i = 0; i < 64; ++i) unit.process_sample(0.1f * std::sin(0.1f * i), 0.2f);
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite

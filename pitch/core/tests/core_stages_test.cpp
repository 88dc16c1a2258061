/*
 * Runs short synthetic buffers through the mono gain, filter, gate, mute and limiter stages and
 * checks both the samples and the state they expose. Apart from the limiter, which needs just a
 * ceiling, a stage is prepared for one sample rate, takes settings through its setter, rewrites a
 * buffer in place and is brought to a known state by reset. Ramps, filter history and envelopes
 * carry over from block to block, so several tests copy a stage partway and compare the two
 * copies. Exact and bitwise comparisons mark results that have to repeat exactly; tolerances mark
 * figures worked out from a formula.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "pitch/core/bass_cut.hpp"
#include "pitch/core/gain_db.hpp"
#include "pitch/core/gate_timing.hpp"
#include "pitch/core/linear_gain_ramp.hpp"
#include "pitch/core/metal_gate.hpp"
#include "pitch/core/mono_stage.hpp"
#include "pitch/core/ramped_gain.hpp"
#include "pitch/core/safety_limiter.hpp"
#include "pitch/core/tuner_mute.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_core {
namespace {

// Checked at compile time: a stage whose interface drifts from the concept stops this file from
// building, before a test runs.
static_assert(MonoStage<PreparedPreampGain>);
static_assert(MonoStage<PreparedPostNamOutput>);
static_assert(MonoStage<SafetyLimiter>);
static_assert(MonoStage<PreparedBassCut>);
static_assert(MonoStage<PreparedMetalGate>);
static_assert(MonoStage<PreparedTunerMute>);

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
// The tables of expected ramp lengths below are indexed in step with this order, so a rate added
// or moved here needs the same change there.
constexpr std::uint32_t k_rates[] = {44100, 48000, 88200, 96000};

AudioSpec spec(std::uint32_t rate) { return AudioSpec::create(rate, 512, 1).value(); }

// Compares floats by pattern: == would treat -0.0 and +0.0 as equal, and a NaN as different from
// itself.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

TEST(GainDb, AcceptsItsClosedRangeOnly) {
    EXPECT_EQ(PreampGainDb::create(-6.0f)->get(), -6.0f);
    EXPECT_EQ(PreampGainDb::create(15.0f)->get(), 15.0f);
    // 15.000001f and -6.0000005f round to the first floats outside the range, so the limits hold
    // with no slack.
    EXPECT_EQ(PreampGainDb::create(15.000001f).error(), ControlValueError::OutOfRange);
    EXPECT_EQ(PreampGainDb::create(-6.0000005f).error(), ControlValueError::OutOfRange);
    EXPECT_EQ(PostNamOutputDb::create(-24.0f)->get(), -24.0f);
    EXPECT_EQ(PostNamOutputDb::create(12.0f)->get(), 12.0f);
    EXPECT_EQ(PostNamOutputDb::create(12.000001f).error(), ControlValueError::OutOfRange);
    // Infinities count as NonFinite, not OutOfRange, so finiteness has to be tested before the
    // range.
    for (const float bad : {k_nan, k_inf, -k_inf}) {
        EXPECT_EQ(PreampGainDb::create(bad).error(), ControlValueError::NonFinite);
        EXPECT_EQ(PostNamOutputDb::create(bad).error(), ControlValueError::NonFinite);
    }
}

TEST(LinearGainRamp, StepsEvenlyAndLandsOnTheTarget) {
    LinearGainRamp ramp(0.25f);
    EXPECT_EQ(ramp.next(), 0.25f);  // idle
    // The step is (1.25 - 0.25) / 4 = 0.25, exact in binary, which is why plain equality works.
    // next() advances before it returns, so the first value is 0.5 and the fourth is the target.
    ramp.start(1.25f, 4);
    EXPECT_EQ(ramp.step(), 0.25f);
    EXPECT_EQ(ramp.next(), 0.5f);
    EXPECT_EQ(ramp.next(), 0.75f);
    EXPECT_EQ(ramp.next(), 1.0f);
    EXPECT_EQ(ramp.next(), 1.25f);
    EXPECT_EQ(ramp.remaining(), 0u);
    EXPECT_EQ(ramp.next(), 1.25f);
    // Here the step is -1.25 / 3, which is inexact; settle() still gives exactly 0 because it
    // takes the target and drops the two frames left.
    ramp.start(0.0f, 3);
    ramp.next();
    ramp.settle();
    EXPECT_EQ(ramp.current(), 0.0f);
    EXPECT_EQ(ramp.remaining(), 0u);
}

// The output stage prepared at -6.0206 dB (gain 0.5) ramps to 0 dB at 48 kHz.
TEST(PreparedRampedGain, RampsOver20MillisecondsToExactlyTheTarget) {
    PreparedPostNamOutput gain = PreparedPostNamOutput::prepare(spec(48000), PostNamOutputDb::create(-6.0206f).value());
    EXPECT_NEAR(gain.current_gain(), 0.5f, 1e-5f);
    ASSERT_TRUE(gain.try_set_target_db(0.0f).has_value());
    std::vector<float> ones(1000, 1.0f);
    gain.process_block(std::span(ones).first(500));
    // Copied 500 frames into a 960-frame ramp, the twin holds the same gain with 460 frames to go
    // and serves as the undisturbed reference.
    PreparedPostNamOutput twin = gain;
    ASSERT_TRUE(gain.try_set_target_db(0.0f).has_value());  // same target: nothing changes
    gain.process_block(std::span(ones).subspan(500));
    std::vector<float> twin_ones(500, 1.0f);
    twin.process_block(twin_ones);
    // Had the repeated target restarted the ramp, the remaining rise would be spread over 960
    // frames instead of 460 and the two would part at once.
    for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(bits(ones[500 + i]), bits(twin_ones[i])) << i;
    // The strict rise is also checked across index 500, where the second block begins, so a gain
    // repeated or skipped back at the seam would show.
    for (std::size_t i = 1; i < 960; ++i) ASSERT_GT(ones[i], ones[i - 1]) << i;
    // One step short of the end: 1 - 0.5 / 960 is about 0.99948. The next sample must be exactly
    // 1, without accumulated rounding.
    EXPECT_NEAR(ones[958], 0.99947f, 2e-5f);  // sample 959
    EXPECT_EQ(ones[959], 1.0f);               // sample 960
    EXPECT_EQ(ones[999], 1.0f);

    // A refused level leaves the running ramp alone; NaN passes through.
    PreparedPreampGain preamp = PreparedPreampGain::prepare(spec(48000), PreampGainDb::create(0.0f).value());
    ASSERT_TRUE(preamp.try_set_target_db(6.0f).has_value());
    std::vector<float> a(10, 1.0f);
    preamp.process_block(a);
    PreparedPreampGain copy = preamp;
    EXPECT_EQ(preamp.try_set_target_db(-6.0000005f).error(), ControlValueError::OutOfRange);
    EXPECT_EQ(preamp.try_set_target_db(k_nan).error(), ControlValueError::NonFinite);
    // The NaN sits in the middle so that the sample after it shows the ramp still advancing by one
    // frame for it.
    std::vector<float> b = {1.0f, k_nan, 2.0f}, c = {1.0f, k_nan, 2.0f};
    preamp.process_block(b);
    copy.process_block(c);
    EXPECT_EQ(bits(b[0]), bits(c[0]));
    EXPECT_TRUE(std::isnan(b[1]));
    EXPECT_EQ(bits(b[2]), bits(c[2]));
    preamp.reset();
    // reset jumps to the last accepted target, 6 dB, not back to the 0 dB given at preparation.
    // Exact equality ties the stage to this same float formula for turning dB into gain.
    EXPECT_EQ(preamp.current_gain(), std::pow(10.0f, 6.0f / 20.0f));

    // 20 ms is rate / 50, a whole number at each of these rates: 44100 / 50 = 882.
    const std::uint64_t lengths[] = {882, 960, 1764, 1920};
    for (std::size_t r = 0; r < 4; ++r) {
        const auto g = PreparedPreampGain::prepare(spec(k_rates[r]), PreampGainDb::create(0.0f).value());
        EXPECT_EQ(g.ramp_frames(), lengths[r]);
    }
}

TEST(SafetyLimiter, ClampsAndZeroesNonFinite) {
    const SafetyLimiter limiter = SafetyLimiter::create(1.0f).value();
    // Infinities become 0 rather than the ceiling, while finite samples beyond it are clamped with
    // their sign kept; samples exactly at the ceiling pass unchanged.
    std::vector<float> x = {1.5f, -2.0f, k_nan, k_inf, -k_inf, 0.25f, 1.0f, -1.0f};
    limiter.process_block(x);
    const std::vector<float> expected = {1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.25f, 1.0f, -1.0f};
    EXPECT_EQ(x, expected);
    EXPECT_EQ(SafetyLimiter::create(0.0f).error(), ControlValueError::OutOfRange);
    EXPECT_EQ(SafetyLimiter::create(-1.0f).error(), ControlValueError::OutOfRange);
    EXPECT_EQ(SafetyLimiter::create(k_nan).error(), ControlValueError::NonFinite);
    EXPECT_EQ(SafetyLimiter::create(k_inf).error(), ControlValueError::NonFinite);
}

// Gain in dB of a steady sine through the filter, measured over whole
// periods after it has settled.
double sine_gain_db(PreparedBassCut filter, double hz, std::uint32_t rate) {
    // One second of signal. The filter arrives by value, so the caller's history is left alone and
    // each measurement starts from the same state.
    std::vector<float> x(rate);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    std::vector<float> y = x;
    filter.process_block(y);
    double in = 0.0, out = 0.0;
    // Skipping the first half second leaves out the start-up transient. For the even whole-number
    // frequencies used here the other half holds complete periods, 20 of them at 40 Hz, so the
    // energy sums don't depend on phase.
    for (std::size_t i = rate / 2; i < rate; ++i) {
        in += static_cast<double>(x[i]) * x[i];
        out += static_cast<double>(y[i]) * y[i];
    }
    // A ratio of energies, hence 10 and not 20 times the logarithm.
    return 10.0 * std::log10(out / in);
}

TEST(PreparedBassCut, CoefficientsAndResponse) {
    const auto c96 = PreparedBassCut::prepare(spec(96000)).coefficients();
    EXPECT_EQ(c96.b0, 0.996304452f);
    EXPECT_EQ(c96.b2, c96.b0);
    EXPECT_EQ(c96.b1, -1.9926089f);
    EXPECT_EQ(c96.a1, -1.9925952f);
    EXPECT_EQ(c96.a2, 0.992622554f);
    const auto c48 = PreparedBassCut::prepare(spec(48000)).coefficients();
    EXPECT_NEAR(c48.b0, 0.99262255f, 1e-7f);
    EXPECT_NEAR(c48.b1, -1.9852451f, 2e-7f);
    EXPECT_NEAR(c48.a1, -1.9851906f, 2e-7f);
    EXPECT_NEAR(c48.a2, 0.98529953f, 1e-7f);
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        const PreparedBassCut filter = PreparedBassCut::prepare(spec(rate));
        const auto c = filter.coefficients();
        // With b1 = -2 * b0 and b2 = b0 the sum cancels exactly even in float, so a constant input
        // has zero gain once settled.
        EXPECT_EQ(c.b0 + c.b1 + c.b2, 0.0f);
        // These match a second-order Butterworth high-pass at 80 Hz, with power gain 1 / (1 + (80
        // / f)^4): at 40 Hz that is 1 / 17, or -12.3 dB, and at 80 Hz 1 / 2, or -3.01 dB.
        EXPECT_NEAR(sine_gain_db(filter, 40.0, rate), -12.31, 0.05);
        EXPECT_NEAR(sine_gain_db(filter, 80.0, rate), -3.01, 0.05);
        EXPECT_NEAR(sine_gain_db(filter, 160.0, rate), -0.26, 0.05);
        EXPECT_NEAR(sine_gain_db(filter, 1000.0, rate), 0.00, 0.05);
    }
}

// One NaN reads as 0 and does not poison the states; reset equals fresh.
TEST(PreparedBassCut, NonFiniteInputAndReset) {
    PreparedBassCut dirty = PreparedBassCut::prepare(spec(48000));
    PreparedBassCut clean = PreparedBassCut::prepare(spec(48000));
    std::vector<float> a(2000), b(2000);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = std::sin(0.01f * static_cast<float>(i));
    // The reference gets a literal 0 at the same places. Output feeds back into later output, so
    // comparing the whole buffer shows whether anything of the bad sample lingered.
    a[100] = k_nan;
    b[100] = 0.0f;
    a[700] = -k_inf;
    b[700] = 0.0f;
    dirty.process_block(a);
    clean.process_block(b);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << i;
    // Both filters then get a constant 0.5: any history left over from the sine would change the
    // first outputs.
    dirty.reset();
    PreparedBassCut fresh = PreparedBassCut::prepare(spec(48000));
    std::vector<float> c(300, 0.5f), d(300, 0.5f);
    dirty.process_block(c);
    fresh.process_block(d);
    EXPECT_EQ(c, d);
}

TEST(GateTiming, ValidatesEachField) {
    EXPECT_TRUE(GateTiming::create(0.25f, 4.0f, 35.0f).has_value());
    // The smallest and, on the next line, the largest values accepted for the three fields; 0 is
    // allowed for hold but an attack of 0.04 is already too short.
    EXPECT_TRUE(GateTiming::create(0.05f, 0.0f, 0.5f).has_value());
    EXPECT_TRUE(GateTiming::create(100.0f, 1000.0f, 2000.0f).has_value());
    EXPECT_EQ(GateTiming::create(0.04f, 4.0f, 35.0f).error(), GateTimingError::OutOfRange);
    EXPECT_EQ(GateTiming::create(0.25f, 4.0f, 2001.0f).error(), GateTimingError::OutOfRange);
    EXPECT_EQ(GateTiming::create(0.25f, -1.0f, 35.0f).error(), GateTimingError::OutOfRange);
    // A hold of 5000 is far above the largest accepted here, yet the NaN decides the error:
    // finiteness comes before range.
    EXPECT_EQ(GateTiming::create(k_nan, 5000.0f, 35.0f).error(), GateTimingError::NonFinite);
    EXPECT_EQ(GateTiming::create(0.25f, 4.0f, k_inf).error(), GateTimingError::NonFinite);
    EXPECT_EQ(to_string(GateTimingError::NonFinite), "NonFinite");
    EXPECT_EQ(to_string(GateTimingError::OutOfRange), "OutOfRange");
    const GateTiming t = GateTiming::create(0.25f, 4.0f, 35.0f).value();
    EXPECT_EQ(t.attack_ms(), 0.25f);
    EXPECT_EQ(t.hold_ms(), 4.0f);
    EXPECT_EQ(t.release_ms(), 35.0f);
}

PreparedMetalGate guitar_gate(std::uint32_t rate = 48000) {
    return PreparedMetalGate::prepare(spec(rate), GateTiming::create(0.25f, 4.0f, 35.0f).value());
}

TEST(PreparedMetalGate, PreparesTimingAndThresholds) {
    PreparedMetalGate gate = guitar_gate();
    // 4 ms at 48 kHz is 192 frames. The coefficients are exp(-1 / frames) of their times: 0.25 ms
    // is 12 frames, giving 0.92004, and 35 ms is 1680 frames, giving 0.999405.
    EXPECT_EQ(gate.hold_frames(), 192u);
    EXPECT_EQ(gate.open_coefficient(), 0.92004442f);
    EXPECT_EQ(gate.close_coefficient(), 0.99940497f);
    // The envelope falls at the release rate, so the release time also sets how soon the close
    // threshold is reached.
    EXPECT_EQ(gate.envelope_decay(), gate.close_coefficient());
    EXPECT_EQ(gate.amount(), 0.0f);
    EXPECT_NEAR(gate.open_threshold(), 1e-4f, 1e-9f);
    EXPECT_TRUE(gate.is_open());
    EXPECT_EQ(gate.gain(), 1.0f);

    struct Case {
        float amount, open, close;
    };
    // In dB the open threshold runs from -80 at amount 0 to -20 at amount 1. Half amount gives
    // about -67.4, not the midpoint of -50, so the curve is not linear in dB. Closing sits 6 dB
    // lower, a factor of 0.5011872, which keeps a level near the threshold from toggling the gate.
    const Case cases[] = {
        {1.0f, 0.1f, 0.0501187f}, {0.5f, 4.2724e-4f, 4.2724e-4f * 0.5011872f}, {0.0f, 1e-4f, 0.5011872e-4f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        ASSERT_TRUE(gate.try_set_amount(c.amount).has_value());
        EXPECT_NEAR(gate.open_threshold(), c.open, c.open * 1e-4f);
        EXPECT_NEAR(gate.close_threshold(), c.close, c.close * 1e-4f);
        EXPECT_EQ(gate.close_threshold(), gate.open_threshold() * 0.5011872f);
    }
    // A refused amount must leave both the amount and the thresholds derived from it as they were.
    const PreparedMetalGate before = gate;
    EXPECT_EQ(gate.try_set_amount(1.5f).error(), ControlValueError::OutOfRange);
    EXPECT_EQ(gate.try_set_amount(k_nan).error(), ControlValueError::NonFinite);
    EXPECT_EQ(gate.amount(), before.amount());
    EXPECT_EQ(gate.open_threshold(), before.open_threshold());
}

TEST(PreparedMetalGate, OpensHoldsAndCloses) {
    PreparedMetalGate gate = guitar_gate();
    ASSERT_TRUE(gate.try_set_amount(1.0f).has_value());
    // Long silence closes it and lets the gain die away to 0.
    std::vector<float> quiet(100000, 0.0f);
    gate.process_block(quiet);
    ASSERT_FALSE(gate.is_open());
    // Decay alone would leave about 1e-26 after 100000 frames, so an exact 0 shows that tiny gains
    // are cut to zero.
    ASSERT_EQ(gate.gain(), 0.0f);

    // A constant 0.2 opens it on the first frame.
    std::vector<float> loud(3000, 0.2f);
    gate.process_block(std::span(loud).first(1));
    EXPECT_TRUE(gate.is_open());
    // One smoothing step from 0 toward 1 gives 1 - 0.92004442 = 0.0799556. The output already
    // carries it, so the gain is updated before it is applied to the same frame.
    EXPECT_NEAR(gate.gain(), 0.0799556f, 1e-7f);
    EXPECT_NEAR(loud[0], 0.2f * 0.0799556f, 1e-7f);
    gate.process_block(std::span(loud).subspan(1));
    EXPECT_NEAR(gate.gain(), 1.0f, 1e-6f);  // f32 smoothing settles a few ulps short of 1

    // Back to 0: the envelope decays below the close threshold after about
    // 2326 frames; the gate stays open 192 frames more and closes on the next.
    std::size_t below = 0;
    std::size_t frame = 0;
    float one[1];
    // Blocks of one frame make the state visible after each sample; the cap of 10000 ends the loop
    // if the gate fails to close.
    while (gate.is_open() && frame < 10000) {
        one[0] = 0.0f;
        gate.process_block(one);
        ++frame;
        // Keeps just the first frame under the threshold, counted from 1 so that 0 can mean not
        // yet. The decay needs ln(0.2 / 0.0501187) * 1680, or about 2325 frames.
        if (below == 0 && gate.envelope() < gate.close_threshold()) below = frame;
    }
    EXPECT_NEAR(static_cast<double>(below), 2326.0, 2.0);
    // The first frame under the threshold is itself one of the 192 held: with below = 2326, frames
    // 2326 to 2517 stay open and 2518 closes.
    EXPECT_EQ(frame, below + 192);
    const float closing = gate.gain();
    one[0] = 0.0f;
    gate.process_block(one);
    // With a target of 0 the smoothing reduces to one multiplication, so the result is exact.
    EXPECT_EQ(gate.gain(), closing * gate.close_coefficient());
}

TEST(PreparedMetalGate, AmountZeroBypassesAndReopens) {
    PreparedMetalGate gate = guitar_gate();
    std::vector<float> x = {k_nan, 0.5f, -k_inf};
    gate.process_block(x);
    EXPECT_EQ(x, (std::vector<float>{0.0f, 0.5f, 0.0f}));
    EXPECT_EQ(gate.gain(), 1.0f);

    ASSERT_TRUE(gate.try_set_amount(1.0f).has_value());
    // An envelope of 0.5 would take about 3865 frames to fall under the close threshold plus 192
    // of hold, more than the 4000 given, so closing here also shows that the bypassed 0.5 left no
    // such envelope.
    std::vector<float> quiet(4000, 0.0f);
    gate.process_block(quiet);
    ASSERT_FALSE(gate.is_open());
    // -0.0 compares equal to 0 and has to take the same bypass. The gate reopens in the setter
    // itself, with no block processed and no fade.
    ASSERT_TRUE(gate.try_set_amount(-0.0f).has_value());
    EXPECT_TRUE(gate.is_open());
    EXPECT_EQ(gate.gain(), 1.0f);
    EXPECT_EQ(gate.hold_remaining(), 0u);

    // Reset keeps the amount and thresholds.
    ASSERT_TRUE(gate.try_set_amount(1.0f).has_value());
    gate.process_block(quiet);
    gate.reset();
    EXPECT_EQ(gate.amount(), 1.0f);
    EXPECT_EQ(gate.open_threshold(), 0.1f);
    EXPECT_TRUE(gate.is_open());
    EXPECT_EQ(gate.gain(), 1.0f);
    EXPECT_EQ(gate.envelope(), 0.0f);
    EXPECT_EQ(gate.hold_remaining(), 0u);
}

TEST(PreparedTunerMute, RampsToSilenceAndBack) {
    // Lengths round up: 44100 / 200 is 220.5, which truncation would turn into 220.
    const std::uint64_t lengths[] = {221, 240, 441, 480};
    for (std::size_t r = 0; r < 4; ++r)
        EXPECT_EQ(PreparedTunerMute::prepare(spec(k_rates[r])).ramp_frames(), lengths[r]);

    PreparedTunerMute mute = PreparedTunerMute::prepare(spec(48000));
    EXPECT_FALSE(mute.muted());
    // At gain 1 finite samples keep their exact bits, including the sign of -0.0, while non-finite
    // ones turn into +0.0.
    std::vector<float> x = {0.5f, -0.25f, k_inf, -0.0f, k_nan};
    mute.process_block(x);
    EXPECT_EQ(bits(x[0]), bits(0.5f));
    EXPECT_EQ(bits(x[1]), bits(-0.25f));
    EXPECT_EQ(bits(x[2]), bits(0.0f));
    EXPECT_EQ(bits(x[3]), bits(-0.0f));
    EXPECT_EQ(bits(x[4]), bits(0.0f));

    mute.set_muted(true);
    EXPECT_TRUE(mute.muted());
    std::vector<float> ones(300, -1.0f);
    mute.process_block(ones);
    for (std::size_t i = 1; i < 239; ++i) ASSERT_GT(ones[i], ones[i - 1]) << i;  // rising toward 0 from -1
    // Frame 240, at index 239, is the first with gain 0. A plain product of -1 and 0 would be
    // -0.0, so the bit comparison checks that silence is +0.0.
    for (std::size_t i = 239; i < 300; ++i) ASSERT_EQ(bits(ones[i]), bits(0.0f)) << i;
    mute.set_muted(true);  // unchanged: nothing happens
    EXPECT_EQ(mute.ramp().remaining(), 0u);
    mute.set_muted(false);
    // Changing the flag starts a full 240-frame ramp; reset then jumps to its target of 1 without
    // a frame being processed.
    EXPECT_EQ(mute.ramp().remaining(), 240u);
    mute.reset();
    EXPECT_EQ(mute.ramp().current(), 1.0f);
}

TEST(CoreStages, ProcessingAndSettersNeverAllocate) {
    PreparedPreampGain preamp = PreparedPreampGain::prepare(spec(48000), PreampGainDb::create(0.0f).value());
    PreparedPostNamOutput output = PreparedPostNamOutput::prepare(spec(48000), PostNamOutputDb::create(0.0f).value());
    const SafetyLimiter limiter = SafetyLimiter::create(1.0f).value();
    PreparedBassCut cut = PreparedBassCut::prepare(spec(48000));
    PreparedMetalGate gate = guitar_gate();
    PreparedTunerMute mute = PreparedTunerMute::prepare(spec(48000));
    std::vector<float> x(512, 0.3f);
    // The stages and the buffer are built first because construction may allocate. Declared last,
    // the guard is also destroyed before the buffer is freed.
    platform::testing::AllocationGuard guard;
    (void)preamp.try_set_target_db(3.0f);
    (void)output.try_set_target_db(-3.0f);
    (void)gate.try_set_amount(0.5f);
    // The setters run before the blocks so that the gain and mute stages are measured while
    // ramping, not just idle.
    mute.set_muted(true);
    preamp.process_block(x);
    output.process_block(x);
    cut.process_block(x);
    gate.process_block(x);
    mute.process_block(x);
    limiter.process_block(x);
    preamp.reset();
    output.reset();
    cut.reset();
    gate.reset();
    mute.reset();
}

}  // namespace
}  // namespace orvel_core

/*
 * Checks the equaliser from design to audio: the coefficients of its high-pass, low-pass and four
 * band sections, the response in dB computed from them, and the lanes that filter samples. Each
 * stage is held against another: the response against reference rows from a file, a lane's
 * measured gain against the response, and the paired path against single lanes. Where two paths
 * must agree exactly, samples are compared by bits and not within a tolerance.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "effects/suite/post_eq_v2.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

// Equal bits are stricter than ==: a zero of the other sign fails.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Applies the writes in order on top of the defaults, so a later write to the same id wins. A
// refused write marks the test as failed but does not stop it.
FullEffectsParameters with(std::initializer_list<std::pair<Id, float>> writes) {
    auto p = FullEffectsParameters::default_parameters();
    for (const auto& [id, v] : writes) EXPECT_TRUE(p.set_normalized(id, v).has_value());
    return p;
}

// Returns a reference into the caller's array. Tests that pass a temporary design read the field
// within the same expression; keeping the reference longer would leave it dangling.
const EqSectionDesign& section(const std::array<EqSectionDesign, k_eq_sections>& d, EqSection s) {
    return d[static_cast<std::size_t>(s)];
}

TEST(PostEqDesign, DefaultFrequenciesAndFlatBands) {
    const auto p = FullEffectsParameters::default_parameters();
    const auto d = design_post_eq(48000, p);
    EXPECT_NEAR(section(d, EqSection::HighPass).frequency_hz, 35.319f, 1e-3f);
    EXPECT_NEAR(section(d, EqSection::LowPass).frequency_hz, 14769.0f, 0.5f);
    // At gain 0.5 each band has b = a exactly.
    for (EqSection s : {EqSection::Band1, EqSection::Band2, EqSection::Band3, EqSection::Band4}) {
        // With b0 = 1, b1 = a1 and b2 = a2 the numerator equals the denominator, so the gain is 1
        // at every frequency.
        const BiquadCoefficients& c = section(d, s).coefficients;
        EXPECT_EQ(bits(c.b0), bits(1.0f));
        EXPECT_EQ(bits(c.b1), bits(c.a1));
        EXPECT_EQ(bits(c.b2), bits(c.a2));
    }
    // Q grows exponentially from 0.3 at value 0 to about 8 at value 1. The exponent is 0.3f
    // widened to double because the record stores floats; the double 0.3 would miss by more than
    // EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(section(d, EqSection::Band1).q, 0.3 * std::pow(26.666666, static_cast<double>(0.3f)));
    EXPECT_EQ(section(design_post_eq(48000, with({{Id::PostEqBand2Q, 0.0f}})), EqSection::Band2).q, 0.3);
    // The top frequency depends on the rate: 0.45 x 44100 = 19845 Hz. At 96000 the same share
    // would be 43200 Hz, and 22000 Hz applies instead.
    EXPECT_EQ(section(design_post_eq(44100, with({{Id::PostEqLowPass, 1.0f}})), EqSection::LowPass).frequency_hz,
              19845.0f);
    EXPECT_EQ(section(design_post_eq(96000, with({{Id::PostEqLowPass, 1.0f}})), EqSection::LowPass).frequency_hz,
              22000.0f);
}

TEST(PostEqDesign, FlatBandsPassBitForBit) {
    const auto d = design_post_eq(44100, FullEffectsParameters::default_parameters());
    for (EqSection s : {EqSection::Band1, EqSection::Band2, EqSection::Band3, EqSection::Band4}) {
        SmoothedBiquad band(section(d, s).coefficients);
        std::uint32_t noise = 12345;
        for (int i = 0; i < 4000; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, and the fixed seed makes each run repeat.
            // Dropping 8 bits leaves 24, which a float holds exactly, so x covers -1 up to just
            // below 1 without rounding.
            noise = noise * 1664525u + 1013904223u;
            const float x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
            ASSERT_EQ(bits(band.process(x)), bits(x)) << i;
        }
    }
}

TEST(PostEqResponse, KnownValues) {
    const auto p = FullEffectsParameters::default_parameters();
    const auto at_1k = post_eq_response_db(p, 48000, 1000.0f);
    ASSERT_TRUE(at_1k.has_value());
    // This check bounds the size of the deviation. The next one pins the small negative remainder
    // itself, so a response of exactly 0 would fail there.
    EXPECT_LT(std::fabs(*at_1k), 1e-4f);
    EXPECT_NEAR(*at_1k, -7.49e-6f, 1e-6f);

    const auto d = design_post_eq(48000, p);
    const float hp = section(d, EqSection::HighPass).frequency_hz;
    // Each filter's stated frequency is its half-power point: 10 log10(1/2) = -3.0103 dB.
    EXPECT_NEAR(section_response_db(section(d, EqSection::HighPass).coefficients, 48000, hp), -3.0103, 1e-3);
    const float lp = section(d, EqSection::LowPass).frequency_hz;
    EXPECT_NEAR(section_response_db(section(d, EqSection::LowPass).coefficients, 48000, lp), -3.0103, 1e-3);

    const auto boosted = with({{Id::PostEqBand3Gain, 1.0f}});
    EXPECT_NEAR(section(design_post_eq(48000, boosted), EqSection::Band3).frequency_hz, 1683.41f, 0.01f);
    // Gain 1 gives about +12 dB at the band's centre, where 0.5 gives 0 dB.
    EXPECT_NEAR(post_eq_response_db(boosted, 48000, 1683.41f).value(), 11.99986f, 1e-3f);
}

TEST(PostEqResponse, NoValueOutsideTheDomain) {
    const auto p = FullEffectsParameters::default_parameters();
    struct Case {
        std::uint32_t rate;
        float f;
    };
    // The valid frequencies form an open interval: above 0 and below half the rate, so 24000 at
    // 48000 is refused and 23999 below is accepted. An unsupported rate is refused even for a
    // frequency it could carry, such as 10 Hz at 32000.
    const Case refused[] = {
        {48000, 24000.0f}, {44100, 22050.0f},
        {32000, 1000.0f},  {32000, 10.0f},
        {0, 1000.0f},      {48000, std::numeric_limits<float>::quiet_NaN()},
        {48000, 0.0f},     {48000, -1.0f},
        {48000, -0.0f},    {48000, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : refused) EXPECT_FALSE(post_eq_response_db(p, c.rate, c.f).has_value()) << c.rate << " " << c.f;
    EXPECT_TRUE(post_eq_response_db(p, 48000, 23999.0f).has_value());
    EXPECT_TRUE(post_eq_response_db(p, 44100, 1e-3f).has_value());
}

// Against responses computed independently (numpy, from the filter designs'
// description) for several records, rates and frequencies.
TEST(PostEqResponse, MatchesTheReferenceFixture) {
    // QUORL_EFFECTS_FIXTURES has to be defined by the build as the directory holding the fixture.
    std::ifstream file(std::string(QUORL_EFFECTS_FIXTURES) + "/post_eq_response.txt");
    ASSERT_TRUE(file.is_open());
    std::string line;
    int rows = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::uint32_t rate = 0;
        double frequency = 0.0, expected_db = 0.0;
        std::string writes;
        // A row holds rate, frequency, expected dB and the writes. Extraction stops at white
        // space, so the list of writes must not contain any; "-" stands for the plain defaults.
        ASSERT_TRUE(fields >> rate >> frequency >> expected_db >> writes) << line;
        auto p = FullEffectsParameters::default_parameters();
        if (writes != "-") {
            std::istringstream list(writes);
            std::string item;
            // Each item is id=value: "17=0.8" would set id 17 to 0.8.
            while (std::getline(list, item, ',')) {
                const auto eq = item.find('=');
                const auto id = parameter_id_from_u32(static_cast<std::uint32_t>(std::stoul(item.substr(0, eq))));
                // Has to be fatal, since the next line dereferences id.
                ASSERT_TRUE(id.has_value()) << item;
                ASSERT_TRUE(p.set_normalized(*id, std::stof(item.substr(eq + 1))).has_value()) << item;
            }
        }
        const auto db = post_eq_response_db(p, rate, static_cast<float>(frequency));
        ASSERT_TRUE(db.has_value()) << line;
        EXPECT_NEAR(*db, expected_db, 2e-3) << line;
        ++rows;
    }
    // Without this, a fixture with no usable rows would pass with nothing compared.
    EXPECT_GT(rows, 100);
}

// Steady sines through a lane with bands at +-6 dB match the computed response.
TEST(EqLane, MeasuredGainMatchesTheComputedResponse) {
    const auto p = with({{Id::PostEqBand1Gain, 0.75f},
                         {Id::PostEqBand2Gain, 0.25f},
                         {Id::PostEqBand3Gain, 0.75f},
                         {Id::PostEqBand4Gain, 0.25f},
                         {Id::PostEqBand2Q, 0.6f}});
    const std::uint32_t rate = 48000;
    struct Case {
        double f;
        int period;
    };
    for (const Case& k : {Case{100.0, 480}, Case{1000.0, 48}, Case{5000.0, 48}}) {
        EqLane lane(rate, p);
        // One second for the start-up transient to die away before measuring.
        const int settle = static_cast<int>(rate);
        // 48000 frames are one second, so each tone fits a whole number of cycles (100, 1000 and
        // 5000). Over whole cycles the sine and cosine sums do not leak into each other.
        const int measure = 480 * 100;
        double s = 0.0, c = 0.0;
        for (int n = 0; n < settle + measure; ++n) {
            const double phase = 2.0 * std::numbers::pi * k.f * n / rate;
            const float y = lane.process(static_cast<float>(0.25 * std::sin(phase)));
            if (n >= settle) {
                s += y * std::sin(phase);
                c += y * std::cos(phase);
            }
        }
        // For an output A sin(phase + shift), s is A cos(shift) N/2 and c is A sin(shift) N/2, so
        // 2 hypot(s, c) / N is A whatever the phase shift. Dividing by the input amplitude 0.25
        // leaves the gain.
        const double measured = 20.0 * std::log10(2.0 * std::hypot(s, c) / measure / 0.25);
        EXPECT_NEAR(measured, post_eq_response_db(p, rate, static_cast<float>(k.f)).value(), 0.01) << k.f;
    }
}

TEST(EqLane, RetargetsOnlyChangedSectionsAndResets) {
    const std::uint32_t rate = 48000;
    auto p = FullEffectsParameters::default_parameters();
    EqLane lane(rate, p);
    for (int i = 0; i < 100; ++i) lane.process(std::sin(0.05f * i));
    // Taken after 100 frames of signal, so that the check below can tell a kept state from a
    // cleared one.
    const double hp_state = lane.section(EqSection::HighPass).s1();

    ASSERT_TRUE(p.set_normalized(Id::PostEqBand2Gain, 0.9f).has_value());
    // Only Band2's target differs from what the lane already has. The other sections must neither
    // start a ramp nor lose their state, here shown by the high-pass.
    lane.set_parameters(rate, p, 960);
    EXPECT_FALSE(lane.section(EqSection::Band2).ramps_at_rest());
    for (EqSection s : {EqSection::Band1, EqSection::Band3, EqSection::Band4, EqSection::HighPass, EqSection::LowPass})
        EXPECT_TRUE(lane.section(s).ramps_at_rest());
    EXPECT_EQ(lane.section(EqSection::HighPass).s1(), hp_state);

    // After reset the lane continues like a fresh one built from the record.
    for (int i = 0; i < 300; ++i) lane.process(std::sin(0.05f * i));
    // The reset has to clear the filter histories and also settle Band2 on its new coefficients,
    // because fresh is built from the changed record with nothing left to ramp.
    lane.reset();
    EqLane fresh(rate, p);
    for (int i = 0; i < 2000; ++i) {
        const float x = std::sin(0.031f * i);
        ASSERT_EQ(bits(lane.process(x)), bits(fresh.process(x))) << i;
    }
}

// Two lanes at rest with different records run side by side give what each
// lane's process() gives frame by frame, and leave their states where
// process() would: calls of every length around the stretch of 64 and the
// six-frame lag between the first and last section, then frame-by-frame
// processing that continues from them.
TEST(EqLane, SteadyPairEqualsFrameByFrame) {
    const std::uint32_t rate = 44100;
    auto p = FullEffectsParameters::default_parameters();
    for (const auto& [id, v] : {std::pair{Id::PostEqBand1Gain, 0.9f},
                                {Id::PostEqBand2Gain, 0.1f},
                                {Id::PostEqBand3Gain, 0.8f},
                                {Id::PostEqBand4Q, 0.9f},
                                {Id::PostEqHighPass, 0.4f},
                                {Id::PostEqLowPass, 0.3f}})
        ASSERT_TRUE(p.set_normalized(id, v).has_value());
    // The right lane differs in one band, so mixing up the two lanes' coefficients would change
    // the output.
    auto q = p;
    ASSERT_TRUE(q.set_normalized(Id::PostEqBand2Gain, 0.7f).has_value());
    EqLane pair_l(rate, p), pair_r(rate, q), single_l(rate, p), single_r(rate, q);
    // The paired path takes lanes whose ramps are at rest, as they are in a newly built lane.
    ASSERT_TRUE(pair_l.steady());
    std::uint32_t seed = 9;
    // The seed is captured by reference, so the noise runs on from call to call instead of
    // repeating.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    };
    // The lanes are not reset between lengths, so each call starts from the states the previous
    // one left. Length 0 must leave them untouched, and 3 comes last to put a call shorter than
    // the lag after a long one.
    for (const std::size_t frames : {0u, 1u, 5u, 6u, 7u, 63u, 64u, 65u, 130u, 512u, 3u}) {
        std::vector<float> l(frames), r(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            l[i] = next();
            r[i] = next();
        }
        // The expected samples are computed first, because the paired call overwrites l and r in
        // place.
        std::vector<float> want_l(frames), want_r(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            want_l[i] = single_l.process(l[i]);
            want_r[i] = single_r.process(r[i]);
        }
        EqLane::process_steady_pair(pair_l, pair_r, l.data(), r.data(), frames);
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(bits(l[i]), bits(want_l[i])) << frames << " frames, at " << i;
            ASSERT_EQ(bits(r[i]), bits(want_r[i])) << frames << " frames, at " << i;
        }
    }
    // Feeds the same sample to both versions of a lane. Running 300 frames gives a difference left
    // in any section's state time to reach the output.
    for (int i = 0; i < 300; ++i) {
        const float x = next();
        ASSERT_EQ(bits(pair_l.process(x)), bits(single_l.process(x))) << i;
        ASSERT_EQ(bits(pair_r.process(x)), bits(single_r.process(x))) << i;
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite

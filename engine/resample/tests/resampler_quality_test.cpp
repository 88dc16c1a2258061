// Frequency-domain quality of the six directions: tones keep frequency and
// level, and nothing else in 0-20 kHz (images, aliases) comes within 90 dB.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/resample/tests/resampler_measurement.hpp"
#include "engine/resample/tests/resampler_test_support.hpp"

namespace {

using namespace resampler_measurement;
using resampler_testing::fir_directions;
using resampler_testing::name_of;

TEST(ResamplerQuality, TonesKeepFrequencyAndLevelWithNothingElseWithin90Db) {
    for (auto direction : fir_directions()) {
        const auto& info = orvel_resample::direction_info(direction);
        for (double f : {100.0, 1000.0, 10000.0, 19000.0, 20000.0}) {
            SCOPED_TRACE(name_of(direction) + " at " + std::to_string(f) + " Hz");
            const auto y = resampled_tone(direction, f);
            ASSERT_EQ(y.size(), k_frames);
            const double level_db = 20.0 * std::log10(tone_amplitude(y, f, info.output_rate_hz) / k_amplitude);
            EXPECT_LE(std::fabs(level_db), 0.01);
            // A tone at another frequency would leave this one low and show
            // up as the largest other component.
            EXPECT_LE(worst_other_component_db(y, info.output_rate_hz, f), -90.0);
        }
    }
}

TEST(ResamplerQuality, ThirtyKilohertzDoesNotAliasIntoTheAudioBand) {
    for (auto direction : {ResampleDirection::From96000To48000, ResampleDirection::From88200To48000}) {
        SCOPED_TRACE(name_of(direction));
        const auto y = resampled_tone(direction, 30000.0);
        ASSERT_EQ(y.size(), k_frames);
        // Nothing is excluded: the tone itself lies above 20 kHz.
        EXPECT_LE(worst_other_component_db(y, orvel_resample::direction_info(direction).output_rate_hz, -1e9), -90.0);
    }
}

}  // namespace

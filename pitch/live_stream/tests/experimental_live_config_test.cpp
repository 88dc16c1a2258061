/*
 * Checks the live configuration through tables of cases: which rates and block sizes create
 * accepts, the geometry it picks, and the lengths worked out from that geometry. check_geometry is
 * tried separately on hand-written triples, valid and invalid. Errors are compared as values and
 * as to_string text, so a change to either shows up. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "pitch/live_stream/experimental_live_config.hpp"
#include "pitch/live_stream/experimental_live_errors.hpp"

namespace experimental_live {
namespace {

// create stores the shift as given: both 7 and -100 come back unchanged. Amortization is off until
// the caller switches it on.
TEST(ExperimentalLiveConfig, ChoosesGeometryByRateAndKeepsShiftUnchecked) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t block;
        std::int8_t shift;
        std::uint64_t n, g, hop;
    };
    // Two geometries serve the four rates: 44100 and 48000 get 4096/384/128, while 88200 and 96000
    // get twice each length. Blocks of 1 and 1024 are the two ends of the accepted range.
    const Case cases[] = {
        {48000, 1024, -5, 4096, 384, 128}, {44100, 1, 0, 4096, 384, 128},  {96000, 1, 0, 8192, 768, 256},
        {88200, 512, -12, 8192, 768, 256}, {48000, 64, 7, 4096, 384, 128}, {44100, 64, -100, 4096, 384, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto config = ExperimentalLiveConfig::create(c.rate, c.block, c.shift);
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->sample_rate_hz(), c.rate);
        EXPECT_EQ(config->max_block_frames(), c.block);
        EXPECT_EQ(config->shift(), c.shift);
        EXPECT_EQ(config->analysis_frames(), c.n);
        EXPECT_EQ(config->synthesis_frames(), c.g);
        EXPECT_EQ(config->hop_frames(), c.hop);
        EXPECT_FALSE(config->amortize_frame_work());
    }
}

TEST(ExperimentalLiveConfig, DerivedQuantities) {
    struct Case {
        std::uint32_t rate;
        bool amortized;
        std::uint64_t centre, bins, latency, drain;
    };
    // For 48000 the centre is 4096 - 384 / 2 = 3904 and the bins are 4096 / 2 + 1 = 2049. Direct
    // latency equals the 384 synthesis frames, and amortizing adds one hop, giving 512. The drain
    // is 4096 plus the latency: 4608 or 4480.
    const Case cases[] = {
        {48000, true, 3904, 2049, 512, 4608},
        {48000, false, 3904, 2049, 384, 4480},
        {96000, true, 7808, 4097, 1024, 9216},
        {88200, false, 7808, 4097, 768, 8960},
    };
    for (const Case& c : cases) {
        auto config = ExperimentalLiveConfig::create(c.rate, 256, -3).value();
        // The switch is set after create has returned, so latency and drain have to follow its
        // current value.
        config.set_amortize_frame_work(c.amortized);
        EXPECT_EQ(config.window_centre(), c.centre);
        EXPECT_EQ(config.half_spectrum_bins(), c.bins);
        // Equals synthesis frames over hop, less one: 384 / 128 - 1 and 768 / 256 - 1 are both 2.
        EXPECT_EQ(config.warmup_frames(), 2u);
        EXPECT_EQ(config.latency_frames(), c.latency);
        EXPECT_EQ(config.drain_frames(), c.drain);
    }
}

TEST(ExperimentalLiveConfig, RefusesRateFirstThenBlock) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t block;
        ExperimentalLivePrepareError error;
        const char* text;
    };
    using S = CapoStreamPrepareError;
    // The first row is wrong in both arguments and must name the rate, which fixes the order of
    // the checks. Blocks of 0 and 1025 lie just outside the accepted range.
    const Case cases[] = {
        {32000, 0, ExperimentalLivePrepareError::from_stream(S::unsupported_sample_rate(32000)),
         "Stream(UnsupportedSampleRate(32000))"},
        {0, 512, ExperimentalLivePrepareError::from_stream(S::unsupported_sample_rate(0)),
         "Stream(UnsupportedSampleRate(0))"},
        {44100, 0, ExperimentalLivePrepareError::from_stream(S::unsupported_maximum_block_frames(0)),
         "Stream(UnsupportedMaximumBlockFrames(0))"},
        {44100, 1025, ExperimentalLivePrepareError::from_stream(S::unsupported_maximum_block_frames(1025)),
         "Stream(UnsupportedMaximumBlockFrames(1025))"},
    };
    for (const Case& c : cases) {
        auto config = ExperimentalLiveConfig::create(c.rate, c.block, 0);
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error(), c.error);
        EXPECT_EQ(to_string(config.error()), c.text);
    }
}

TEST(ExperimentalLiveConfig, GeometryRule) {
    struct Case {
        std::uint64_t n, g, hop;
        bool valid;
    };
    // Where possible a refused row breaks a single rule: 4000/400/100 divides evenly and fails
    // only as N is no power of two, and 256/384/128 fails only because g exceeds N.
    const Case cases[] = {
        {4096, 384, 128, true},  {8192, 768, 256, true},  {4096, 256, 128, true},  // g = 2 hop
        {4096, 128, 128, false},                                                   // g < 2 hop
        {4096, 384, 100, false},                                                   // not multiples of hop
        {4096, 448, 128, false},                                                   // g not a multiple of hop
        {4096, 384, 0, false},   {4000, 400, 100, false}, {256, 384, 128, false},  // hop 0, N not 2^k, g > N
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " " << c.g << " " << c.hop);
        auto checked = check_geometry(c.n, c.g, c.hop);
        EXPECT_EQ(checked.has_value(), c.valid);
        if (!c.valid) { EXPECT_EQ(checked.error(), ExperimentalLivePrepareError::invalid_geometry(c.n, c.g, c.hop)); }
    }
    EXPECT_EQ(to_string(ExperimentalLivePrepareError::invalid_geometry(4096, 128, 128)),
              "InvalidGeometry { analysis_frames: 4096, synthesis_frames: 128, hop_frames: 128 }");
}

// Texts are compared letter for letter, payload included, so renaming a printed field fails here.
// The errors are built by hand; no stream runs.
TEST(LiveStreamErrors, TextForms) {
    using P = CapoStreamProcessError;
    EXPECT_EQ(to_string(P::stream_drained()), "StreamDrained");
    EXPECT_EQ(to_string(P::input_block_too_large(1025, 1024)),
              "InputBlockTooLarge { input_frames: 1025, maximum_block_frames: 1024 }");
    EXPECT_EQ(to_string(P::output_length_mismatch(10, 9)),
              "OutputLengthMismatch { input_frames: 10, output_frames: 9 }");
    EXPECT_EQ(to_string(P::non_finite_input(3)), "NonFiniteInput { frame_index: 3 }");
    EXPECT_EQ(to_string(P::drain_output_too_small(4608, 4607)),
              "DrainOutputTooSmall { required_output_frames: 4608, provided_output_frames: 4607 }");
    // A wrapped stream error prints inside Stream(...), so this covers the outer and the inner
    // text together.
    EXPECT_EQ(to_string(ExperimentalLivePrepareError::from_stream(CapoStreamPrepareError::storage_unavailable(2049))),
              "Stream(StorageUnavailable { requested_samples: 2049 })");
    EXPECT_EQ(to_string(ExperimentalLiveStateCopyError::ConfigurationMismatch), "ConfigurationMismatch");
    EXPECT_EQ(to_string(ExperimentalLiveStateCopyError::HopEpochMismatch), "HopEpochMismatch");
    EXPECT_EQ(to_string(CapoShiftError::outside_live_range(-13)), "OutsideLiveRange(-13)");
    EXPECT_EQ(to_string(CapoShiftError::outside_live_range(1)), "OutsideLiveRange(1)");
}

}  // namespace
}  // namespace experimental_live

/*
 * Checks how the processing state is built from the parameter record and how a reset picks the
 * engines to use. Construction prepares a transposer and a tracker for every supported rate and
 * leaves none of them active. A reset then looks up the host's rate, and the latency follows from
 * what it finds.
 */
#include <gtest/gtest.h>

#include "plugin/lib/quorl.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"

namespace quorl {
namespace {

TEST(QuorlDspState, BuildsOneEnginePairPerRateFromTheRecord) {
    QuorlParams params;
    params.set_plain(k_power_id, 1.0);
    params.set_plain(k_drop_id, -7.0);
    const QuorlDspState state(params);
    // These bring each rate down to about 6 kHz for the tuner: 44100 / 7 and 88200 / 14 give 6300
    // Hz, 48000 / 8 and 96000 / 16 give 6000 Hz.
    const std::size_t decimations[] = {7, 8, 14, 16};
    for (std::size_t i = 0; i < k_supported_rates.size(); ++i) {
        SCOPED_TRACE(k_supported_rates[i]);
        EXPECT_EQ(state.transposers[i].spec().sample_rate_hz(), k_supported_rates[i]);
        EXPECT_EQ(state.transposers[i].spec().max_block_frames(), 4096u);
        EXPECT_TRUE(state.transposers[i].enabled());
        EXPECT_EQ(state.transposers[i].shift(), -7);
        EXPECT_EQ(state.trackers[i].tuner().decimation(), decimations[i]);
    }
    EXPECT_FALSE(state.active_rate.has_value());
    EXPECT_FALSE(state.last_pair.has_value());
    EXPECT_EQ(state.note_hold, 0u);
    EXPECT_TRUE(state.applied_power);
    EXPECT_EQ(state.applied_drop, -7);
    for (const auto* scratch : {&state.scratch_left, &state.scratch_right, &state.scratch_mono}) {
        ASSERT_EQ(scratch->size(), 4096u);
        for (float x : *scratch) ASSERT_EQ(x, 0.0f);
    }

    const QuorlDspState fresh;
    EXPECT_FALSE(fresh.applied_power);
    EXPECT_EQ(fresh.applied_drop, 0);
    EXPECT_FALSE(fresh.transposers[0].enabled());
    EXPECT_EQ(Quorl::latency(fresh), 0u);
}

TEST(QuorlDspState, ResetSelectsTheEnginesOfTheExactHostRate) {
    struct Case {
        double rate;
        std::uint32_t max_block;
        std::optional<std::size_t> active;
        std::uint32_t latency;
    };
    // One state goes through all the rows, so the refused setups after 96000 Hz must also clear an
    // earlier choice. A block limit of 8192 is accepted although the engines take 4096 frames; a
    // limit of 0 is not, and 48000.5 Hz is not rounded.
    const Case cases[] = {
        {44100.0, 512, 0, 512}, {48000.0, 1, 1, 512},  {88200.0, 4096, 2, 1024}, {96000.0, 8192, 3, 1024},
        {22050.0, 512, {}, 0},  {48000.5, 512, {}, 0}, {48000.0, 0, {}, 0},      {0.0, 512, {}, 0},
    };
    QuorlParams params;
    QuorlDspState state(params);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " / " << c.max_block);
        Quorl::reset(state, params, ProcessSetup{c.rate, c.max_block});
        EXPECT_EQ(state.active_rate, c.active);
        EXPECT_EQ(Quorl::latency(state), c.latency);
    }
}

}  // namespace
}  // namespace quorl

/*
 * Checks what the runtime wrapper adds around a plug-in logic: passing on the setup, applying
 * events by id, switching the floating-point mode for a run, and publishing meters, snapshots and
 * saved state. The tests act through the wrapper and then read parameters back or look into the
 * run log that the test logic keeps in dsp_state(). The last test needs no wrapper and checks how
 * a display name is chosen.
 */
#include "talvo/runtime_wrapper.hpp"

#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "talvo/tests/test_logic.hpp"

namespace talvo {
namespace {

using testing::TestLogic;
using testing::TestWrapper;

TEST(RuntimeWrapper, KeepsTheDefaultRateUntilTheFirstReset) {
    TestWrapper plugin;
    EXPECT_EQ(plugin.sample_rate(), 44100.0);
    plugin.reset({96000.0, 256, ProcessMode::Offline});
    EXPECT_EQ(plugin.sample_rate(), 96000.0);
    EXPECT_EQ(plugin.dsp_state().last_setup.max_block_frames, 256u);
    // The test logic reports 14 only for rates above 50000 and 7 otherwise, so this shows that the
    // new rate reached its state.
    EXPECT_EQ(plugin.latency(), 14u);
}

TEST(RuntimeWrapper, AppliesValueEventsByIdAndIgnoresOtherKinds) {
    TestWrapper plugin;
    const ParamEvent events[] = {
        {0, EventKind::ParamValue, 103, -4.0},
        {0, EventKind::GestureBegin, 16, 1.0},
        {0, EventKind::Other, 103, -9.0},
        {0, EventKind::ParamValue, 42, -9.0},
    };
    float sample = 0.0f;
    const float* ins[] = {&sample};
    float* outs[] = {&sample};
    plugin.process({ins, outs, 0, 1}, events, {});
    EXPECT_EQ(plugin.get_plain(103), -4.0);
    EXPECT_EQ(plugin.get_plain(16), 0.0);
    EXPECT_EQ(plugin.get_plain(42), std::nullopt);
    // The log is written inside the run, so this proves the value was applied before the logic was
    // called, not just by the time the call returned.
    EXPECT_EQ(plugin.dsp_state().runs[0].drop, -4);
}

// The caller's control word comes back exactly; inside the call FTZ and DAZ are on.
TEST(RuntimeWrapper, FlushesDenormalsOnlyForTheCall) {
    // 0x8040 is the FTZ bit 0x8000 plus the DAZ bit 0x0040. The third word has both set already,
    // so a wrapper that simply cleared them afterwards would fail. The last one unmasks the
    // invalid-operation exception.
    const std::uint32_t sentinels[] = {0x1F80, 0x7F80 /* round toward zero */, 0x1F80 | 0x8040, 0x1F00};
    const std::uint32_t original = _mm_getcsr();
    for (std::uint32_t sentinel : sentinels) {
        SCOPED_TRACE(sentinel);
        TestWrapper plugin;
        float sample = 0.0f;
        const float* ins[] = {&sample};
        float* outs[] = {&sample};
        _mm_setcsr(sentinel);
        plugin.run({ins, outs, 0, 1}, {});
        const std::uint32_t after = _mm_getcsr();
        // Put back before the checks, so that the test framework does not run under a sentinel's
        // rounding or exception settings.
        _mm_setcsr(original);
        EXPECT_EQ(after, sentinel);
        // The other bits must survive inside the call as well: 0x1F80 becomes 0x9FC0.
        EXPECT_EQ(plugin.dsp_state().runs[0].mxcsr, sentinel | 0x8040);
    }
}

TEST(RuntimeWrapper, MetersAndSnapshotsFollowEachRun) {
    TestWrapper plugin;
    std::vector<float> buffer(64, 0.0f);
    const float* ins[] = {buffer.data()};
    float* outs[] = {buffer.data()};
    plugin.run({ins, outs, 0, 64}, {});
    EXPECT_EQ(plugin.meter(TestLogic::k_meter_frames), 64.0f);
    EXPECT_EQ(plugin.meter(1234), 0.0f);
    EXPECT_EQ(plugin.snapshot_slot().published_count(), 1u);
    // An empty snapshot still counts as published.
    EXPECT_TRUE(plugin.snapshot_slot().read().empty());
    EXPECT_EQ(plugin.snapshot_slot().capacity(), 256u);

    plugin.set_snapshot_publishing(false);
    plugin.run({ins, outs, 0, 16}, {});
    // Switching publishing off stops the snapshots only; the meter still moves from 64 to 16.
    EXPECT_EQ(plugin.meter(TestLogic::k_meter_frames), 16.0f);
    EXPECT_EQ(plugin.snapshot_slot().published_count(), 1u);
}

TEST(RuntimeWrapper, RefusedStateLeavesParametersUnchanged) {
    TestWrapper source;
    source.apply_event({0, EventKind::ParamValue, 103, -7});
    source.apply_event({0, EventKind::ParamValue, 16, 1});
    std::vector<std::uint8_t> saved = source.save_state();

    TestWrapper target;
    // Loading the intact bytes first shows that the later refusal comes from the missing byte
    // alone.
    ASSERT_TRUE(target.load_state(saved).has_value());
    EXPECT_EQ(target.get_plain(103), -7.0);
    EXPECT_EQ(target.get_plain(16), 1.0);

    std::vector<std::uint8_t> corrupt = saved;
    corrupt.pop_back();
    // Moves the drop away from the saved -7, so a load that wrote values before refusing would be
    // noticed.
    target.apply_event({0, EventKind::ParamValue, 103, -2});
    EXPECT_EQ(target.load_state(corrupt), std::unexpected(StateLoadError::InvalidFrame));
    EXPECT_EQ(target.get_plain(103), -2.0);
}

TEST(PluginIdentity, EmptyDisplayNameFallsBackToTheProductName) {
    // A copy, because test_identity() returns one shared object that other tests use too.
    PluginIdentity identity = testing::test_identity();
    identity.display_names[static_cast<std::size_t>(PluginFormat::Vst3)] = "";
    EXPECT_EQ(display_name(identity, PluginFormat::Vst3), "The Tester");
    EXPECT_EQ(display_name(identity, PluginFormat::Clap), "Tester");
}

}  // namespace
}  // namespace talvo

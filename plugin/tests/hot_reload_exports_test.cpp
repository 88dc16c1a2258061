// Loads the plug-in library the way the development shell does and calls
// every hot-reload export by name.

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugin/lib/params.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"
#include "plugin/state/fnv1a.hpp"
#include "plugin/tests/kelvane_library.hpp"
#include "talvo/audio_block.hpp"

namespace {

using kelvane_testing::k_library;
using kelvane_testing::Library;
using kelvane_testing::Table;

// The meters arrive while the processing call runs, so they also show the
// floating-point mode it runs in.
struct MeterLog {
    std::vector<std::pair<std::uint32_t, float>> values;
    std::vector<unsigned> mxcsr;
    // Static, so it converts to the plain function pointer the process export takes; the log
    // travels through the user pointer instead.
    static void record(void* user, std::uint32_t id, float value) {
        auto* log = static_cast<MeterLog*>(user);
        log->values.emplace_back(id, value);
        log->mxcsr.push_back(_mm_getcsr());
    }
};

TEST(HotReloadExports, EveryExportAnswersAsTheShellExpects) {
    if (k_library == nullptr) GTEST_SKIP() << "the plug-in library is not part of this build";
    const Library& library = Library::shared();
    ASSERT_TRUE(library.loaded()) << library.error();
    Table t{};
    std::string missing;
    ASSERT_TRUE(library.load(t, missing)) << "missing: " << missing;

    // The library fills in the sizes and compiler hash it was built with, and each is compared
    // with what this test was compiled with. A mismatch would mean the two sides disagree about
    // the memory they share.
    TalvoAbiCanary canary{};
    t.abi_canary_v2(&canary);
    EXPECT_EQ(canary.canary_version, 2u);
    EXPECT_EQ(canary.pointer_size, sizeof(void*));
    EXPECT_EQ(canary.state_size, sizeof(quorl::QuorlDspState));
    EXPECT_EQ(canary.record_size, sizeof(quorl::QuorlParams));
    EXPECT_EQ(canary.audio_block_size, sizeof(talvo::AudioBlock));
    EXPECT_EQ(canary.process_setup_size, sizeof(talvo::ProcessSetup));
    EXPECT_EQ(canary.compiler_hash, quorl_state::fnv1a64(__VERSION__));

    // No state exists yet in this test: the calls that take one must accept null and answer with
    // zero bytes, or with true for a load.
    EXPECT_EQ(t.tail(nullptr), 0u);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(t.save_state(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_TRUE(t.load_state(nullptr, buffer, sizeof buffer));
    EXPECT_TRUE(t.validate_state(buffer, sizeof buffer));
    EXPECT_EQ(t.snapshot_into(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(t.snapshot_version(), 0u);
    EXPECT_TRUE(t.preserve_dsp_state());
    t.vst3_init();
    // The second call checks that initialising again is harmless.
    t.vst3_init();
}

TEST(HotReloadExports, StateResetsProcessesAndReportsLatency) {
    if (k_library == nullptr) GTEST_SKIP() << "the plug-in library is not part of this build";
    const Library& library = Library::shared();
    ASSERT_TRUE(library.loaded()) << library.error();
    Table t{};
    std::string missing;
    ASSERT_TRUE(library.load(t, missing)) << "missing: " << missing;

    // The shell owns the record; the library builds the state for it.
    quorl::QuorlParams params;
    auto* record = reinterpret_cast<TalvoRecord*>(&params);
    TalvoState* state = t.init_state(record);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(t.latency(state), 0u);  // not reset yet

    struct Case {
        double rate;
        std::uint32_t latency;
    };
    // The same state is reset for each rate in turn. 48000 comes last because the processing below
    // relies on that rate and its latency of 512.
    for (const Case& c : {Case{22050.0, 0}, Case{96000.0, 1024}, Case{48000.0, 512}}) {
        t.reset(state, record, c.rate, 256);
        EXPECT_EQ(t.latency(state), c.latency) << c.rate;
    }

    // Four blocks of 256 give 1024 output samples, enough for the impulse to emerge at 10 + 512 =
    // 522, which is sample 10 of the third block.
    constexpr std::uint32_t frames = 256, blocks = 4, impulse_at = 10;
    std::vector<float> left(frames), right(frames), out_left(frames), out_right(frames);
    const float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {out_left.data(), out_right.data()};
    std::vector<float> heard;
    MeterLog meters;
    const unsigned caller_mxcsr = _mm_getcsr();
    for (std::uint32_t b = 0; b < blocks; ++b) {
        // The inputs are cleared for each block, so the impulse enters once, in the first.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (b == 0) left[impulse_at] = right[impulse_at] = 1.0f;
        meters.values.clear();
        meters.mxcsr.clear();
        t.process(state, record, inputs, 2, outputs, 2, 0, frames, &MeterLog::record, &meters);
        // The flush bits seen by the meter callback must be gone again once the call returns.
        EXPECT_EQ(_mm_getcsr(), caller_mxcsr);
        heard.insert(heard.end(), out_left.begin(), out_left.end());
        // Each block reports four meters, with consecutive ids from 0x1000000 in ascending order.
        ASSERT_EQ(meters.values.size(), 4u);
        for (std::uint32_t m = 0; m < 4; ++m) {
            EXPECT_EQ(meters.values[m].first, 0x1000000u + m);
            EXPECT_EQ(meters.mxcsr[m] & 0x8040u, 0x8040u) << "flush-to-zero and denormals-are-zero";
        }
    }
    std::size_t peak = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // The strict comparison keeps the earliest sample when two are equally loud.
        if (std::fabs(heard[i]) > std::fabs(heard[peak])) peak = i;
    }
    EXPECT_EQ(peak, impulse_at + 512u);
    EXPECT_NEAR(heard[peak], 1.0f, 1e-3f);
    // The library counts blocks in the record it was handed, so the count is visible here through
    // the test's own object.
    EXPECT_EQ(params.live_note().blocks(), blocks);

    // The two notices change nothing the shell can see.
    t.parameters_changed(state, record);
    t.state_changed(state, record);
    EXPECT_EQ(t.latency(state), 512u);
    // A null meter callback is allowed, and the block is still counted.
    t.process(state, record, inputs, 2, outputs, 2, 0, frames, nullptr, nullptr);
    EXPECT_EQ(params.live_note().blocks(), blocks + 1);
    // The state goes back to the library that built it, while the record it was built for is still
    // alive on the stack.
    t.drop_state(state);
}

}  // namespace

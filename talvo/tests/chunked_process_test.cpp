/*
 * Drives process_chunked with scripted parameter events and checks where a host block is cut into
 * sub-blocks. The test logic logs its runs and, with its switch on, writes the drop into the
 * output, so the table test can compare the log and the samples against one list of expected
 * splits. The other tests cover a block that starts inside its buffer, the order of the observer
 * callbacks, and a call made under an allocation guard.
 */
#include "talvo/chunked_process.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support/allocation_guard.hpp"
#include "talvo/tests/test_logic.hpp"

namespace talvo {
namespace {

using testing::TestLogic;
using testing::TestWrapper;

class VectorEvents final : public EventList {
public:
    explicit VectorEvents(std::vector<ParamEvent> events) : events_(std::move(events)) {}
    std::uint32_t size() const noexcept override { return static_cast<std::uint32_t>(events_.size()); }
    // Indexes without a bounds check, so i must be below size().
    std::optional<ParamEvent> get(std::uint32_t i) const noexcept override { return events_[i]; }

private:
    std::vector<ParamEvent> events_;
};

ParamEvent value(std::uint32_t at, std::uint32_t id, double plain) { return {at, EventKind::ParamValue, id, plain}; }

// One expected sub-block: where it starts, its length, and the drop the logic must see while
// running it.
struct Split {
    std::uint32_t offset;
    std::uint32_t frames;
    std::int64_t drop;
};

struct SplitCase {
    const char* name;
    std::uint32_t frames;
    std::vector<ParamEvent> events;
    std::vector<Split> expected;
};

// With power on the test logic writes the drop into every output sample, so
// both the sub-blocks and the sample where each value starts are visible.
TEST(ChunkedProcess, SplitsAtChunkedChangesNoCloserThanTheMinimum) {
    // The test identity sets the minimum to 32 frames, measured from the start of the current
    // sub-block. A change at 31 is folded back to frame 0, one at 32 cuts. After a cut at 100, a
    // change at 120 is only 20 frames on, so its -7 replaces -5 from frame 100. The distance to
    // the end of the block does not count, which is why a change at 250 leaves a sub-block of 6.
    const std::vector<SplitCase> cases = {
        {"no events", 256, {}, {{0, 256, 0}}},
        {"one change", 256, {value(100, 103, -5)}, {{0, 100, 0}, {100, 156, -5}}},
        {"change within the minimum of the start applies at the start", 256, {value(31, 103, -5)}, {{0, 256, -5}}},
        {"change exactly the minimum after the start splits", 256, {value(32, 103, -5)}, {{0, 32, 0}, {32, 224, -5}}},
        {"second change too close joins the sub-block",
         256,
         {value(100, 103, -5), value(120, 103, -7)},
         {{0, 100, 0}, {100, 156, -7}}},
        {"changes far enough apart each split",
         256,
         {value(40, 103, -1), value(80, 103, -2), value(200, 103, -3)},
         {{0, 40, 0}, {40, 40, -1}, {80, 120, -2}, {200, 56, -3}}},
        {"last sub-block may be short", 256, {value(250, 103, -9)}, {{0, 250, 0}, {250, 6, -9}}},
        {"non-chunked parameter does not split", 256, {value(100, 200, 0.9)}, {{0, 256, 0}}},
        {"gesture on a chunked id does not split or change",
         256,
         {{100, EventKind::GestureBegin, 103, -5.0}},
         {{0, 256, 0}}},
        {"unknown id does not split", 256, {value(100, 42, 1.0)}, {{0, 256, 0}}},
        {"offset past the end lands on the last frame", 256, {value(5000, 103, -4)}, {{0, 255, 0}, {255, 1, -4}}},
        {"empty block still applies its events", 0, {value(0, 103, -3)}, {{0, 0, -3}}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new plug-in for each case starts with an empty run log and default parameters, so
        // cases cannot affect each other.
        TestWrapper plugin;
        plugin.reset({48000.0, 512, ProcessMode::Realtime});
        plugin.apply_event(value(0, 16, 1.0));
        // Neither 0.5 nor 99 can be a drop value, so a sample passed through or left unwritten
        // fails the output comparison.
        std::vector<float> in(c.frames, 0.5f), out(c.frames, 99.0f);
        const float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        process_chunked(plugin, {ins, outs, 0, c.frames}, VectorEvents(c.events), {});

        const auto& state = plugin.dsp_state();
        // Must stop here on a mismatch: the loop below indexes the log by the expected count and
        // would read records that no run filled.
        ASSERT_EQ(state.run_count, c.expected.size());
        std::vector<float> expected_out;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(state.runs[i].offset, c.expected[i].offset) << i;
            EXPECT_EQ(state.runs[i].frames, c.expected[i].frames) << i;
            EXPECT_EQ(state.runs[i].drop, c.expected[i].drop) << i;
            // Laying the expected pieces end to end also checks that the sub-blocks cover the
            // output without a gap or an overlap.
            expected_out.insert(expected_out.end(), c.expected[i].frames, static_cast<float>(c.expected[i].drop));
        }
        EXPECT_EQ(out, expected_out);
    }
}

// Event offsets count from the start of the host block, run offsets from the start of the buffer.
// The change at 64 in a block at 44 therefore starts a run at 44 + 64 = 108, with 256 - 64 = 192
// frames left.
TEST(ChunkedProcess, SubBlocksStartFromTheHostBlockOffset) {
    TestWrapper plugin;
    std::vector<float> buffer(300, 0.0f);
    const float* ins[] = {buffer.data()};
    float* outs[] = {buffer.data()};
    process_chunked(plugin, {ins, outs, 44, 256}, VectorEvents({value(64, 103, -2)}), {});
    ASSERT_EQ(plugin.dsp_state().run_count, 2u);
    EXPECT_EQ(plugin.dsp_state().runs[0].offset, 44u);
    EXPECT_EQ(plugin.dsp_state().runs[1].offset, 108u);
    EXPECT_EQ(plugin.dsp_state().runs[1].frames, 192u);
}

class RecordingObserver final : public ChunkObserver {
public:
    void event_applied(const ParamEvent& e) noexcept override { applied.push_back(e.id); }
    void sub_block_done(std::uint32_t offset, std::uint32_t frames) noexcept override {
        done.push_back({offset, frames});
    }
    std::vector<std::uint32_t> applied;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> done;
};

TEST(ChunkedProcess, ObserverSeesEveryEventAndSubBlockInOrder) {
    TestWrapper plugin;
    std::vector<float> buffer(128, 0.0f);
    const float* ins[] = {buffer.data()};
    float* outs[] = {buffer.data()};
    RecordingObserver observer;
    // The callbacks are noexcept, so an exception from push_back would end the program. Reserving
    // first means they append without allocating.
    observer.applied.reserve(8);
    observer.done.reserve(8);
    // The event at 70 is 6 frames after the cut at 64 and has an unknown id. It causes no third
    // sub-block, yet the observer is still told about it.
    process_chunked(plugin, {ins, outs, 0, 128}, VectorEvents({value(0, 16, 1), value(64, 103, -1), value(70, 42, 0)}),
                    {}, &observer);
    EXPECT_EQ(observer.applied, (std::vector<std::uint32_t>{16, 103, 42}));
    EXPECT_EQ(observer.done, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 64}, {64, 64}}));
}

TEST(ChunkedProcess, AllocatesNothing) {
    TestWrapper plugin;
    plugin.reset({48000.0, 512, ProcessMode::Realtime});
    std::vector<float> buffer(512, 0.25f);
    const float* ins[] = {buffer.data()};
    float* outs[] = {buffer.data()};
    VectorEvents events({value(0, 16, 1), value(100, 103, -3), value(300, 103, -6), value(301, 200, 0.5)});
    // Declared after the plug-in, the buffer and the events, so they are built before the guard
    // starts and freed only after it ends.
    platform::testing::AllocationGuard guard;
    process_chunked(plugin, {ins, outs, 0, 512}, events, {});
}

}  // namespace
}  // namespace talvo

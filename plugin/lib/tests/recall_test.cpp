// The drop alias across state recalls: record-level reconciliation, recall
// validation and the whole load of a host state into the record.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/test_support/allocation_guard.hpp"
#include "plugin/lib/identity.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/reconcile_kelvane.hpp"
#include "plugin/state/state_frame.hpp"
#include "plugin/state/state_load.hpp"
#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl {
namespace {

using kelvane_alias::KelvanePair;
using quorl_state::ParamValue;
using quorl_state::Recall;
using quorl_state::testing::Bytes;

// Everything a refused load must leave alone.
struct Snapshot {
    std::vector<ParamValue> values;
    std::uint64_t pending;
    std::optional<std::uint64_t> generation;
    // Compares all three members, so a refused load that touched just the pending note or the
    // generation would show too.
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const QuorlParams& params) {
    return {params.collect_values(), params.pending_recall().word(), params.recall_owner()->observe()};
}

std::expected<void, quorl_state::StateLoadError> load(QuorlParams& params, const std::vector<std::uint8_t>& bytes) {
    return quorl_state::load_state(bytes, k_plugin_id_hash, params, nullptr);
}

// Without a pending recall, the values and the previous pair decide who leads. From (-12, -6), a
// legacy value of -2 moved alone and pulls the drop to -2; a drop of -9 leads and leaves the
// legacy value at its floor of -6. With no previous pair, a nonzero drop leads, otherwise the
// legacy value does.
TEST(ReconcileKelvane, FollowsTheLeadingParameter) {
    const struct {
        const char* name;
        std::int32_t drop, legacy;
        std::optional<KelvanePair> last;
        KelvanePair result;
    } cases[] = {
        {"consistent pair stays", -12, -6, KelvanePair{-12, -6}, {-12, -6}},
        {"legacy moved alone drags the drop", -12, -2, KelvanePair{-12, -6}, {-2, -2}},
        {"drop moved: legacy mirrors within its range", -9, -6, KelvanePair{-12, -6}, {-9, -6}},
        {"first call with only the legacy set", 0, -4, std::nullopt, {-4, -4}},
        {"first call with the drop set", -3, 0, std::nullopt, {-3, -3}},
    };
    for (const auto& c : cases) {
        QuorlParams params;
        params.set_plain(103, c.drop);
        params.set_plain(17, c.legacy);
        KelvanePair result{};
        {
            // reconcile_kelvane runs on the audio thread, so it may not allocate. The inner scope
            // ends the guard before the EXPECT lines, where gtest may allocate.
            platform::testing::AllocationGuard guard;
            result = reconcile_kelvane(params, c.last);
        }
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(params.drop(), c.result.drop) << c.name;
        EXPECT_EQ(params.legacy_drop(), c.result.legacy) << c.name;
    }
}

TEST(ValidateRecall, RefusalsLeaveThePendingWordAlone) {
    // The sizes sit one past a round limit: 65537 is 65536 + 1 pairs, and 0x4000001 is 64 MiB + 1
    // byte.
    const struct {
        const char* name;
        Recall recall;
        const char* message;
    } cases[] = {
        {"65537 pairs", Recall{std::vector<ParamValue>(65537, ParamValue{103, -1}), std::nullopt, {}},
         "too many state parameters"},
        {"bad persisted framing", Recall{{{103, -1}}, std::nullopt, {1, 2, 3}}, "invalid persisted-state framing"},
        {"custom over 64 MiB", Recall{{{103, -1}}, std::vector<std::uint8_t>(0x4000001), {}},
         "custom state exceeds ingress limit"},
    };
    for (const auto& c : cases) {
        QuorlParams params;
        // Plants a nonzero note first. The refused recalls all carry id 103, which would be noted
        // as 2, so both a cleared and an overwritten note would differ from the 1 planted here.
        params.validate_recall(Recall{{{17, -2}}, std::nullopt, {}});
        const auto before = snapshot(params);
        ASSERT_EQ(before.pending, 1u) << c.name;  // Legacy at generation 0
        auto result = params.validate_recall(c.recall);
        EXPECT_EQ(result, std::unexpected(quorl_state::RecallError{c.message})) << c.name;
        EXPECT_EQ(snapshot(params), before) << c.name;
    }
}

// The pending word packs generation * 4 + source, where source 1 means the legacy value leads and
// 2 means the drop leads; a word of 0 means no note. At generation 2 that gives 10 for a recall
// with id 103 and 9 for one with id 17 alone.
TEST(ValidateRecall, NotesTheSourceAtTheObservedGeneration) {
    QuorlParams params;
    params.recall_owner()->commit();
    params.recall_owner()->commit();
    ASSERT_TRUE(params.validate_recall(Recall{{{16, 1}, {103, -5}}, std::nullopt, {}}));
    EXPECT_EQ(params.pending_recall().word(), 2u * 4 + 2);
    // A recall with neither drop parameter is accepted and wipes the earlier note, so the 10 does
    // not linger.
    ASSERT_TRUE(params.validate_recall(Recall{{{16, 1}}, std::nullopt, {}}));
    EXPECT_EQ(params.pending_recall().word(), 0u);
    ASSERT_TRUE(params.validate_recall(Recall{{{17, -1}}, std::nullopt, {}}));
    EXPECT_EQ(params.pending_recall().word(), 2u * 4 + 1);
    // Once the owner is closed there is no generation to attach a note to: the recall still passes
    // validation but leaves the word at 0.
    params.recall_owner()->close();
    ASSERT_TRUE(params.validate_recall(Recall{{{17, -1}}, std::nullopt, {}}));
    EXPECT_EQ(params.pending_recall().word(), 0u);
}

TEST(StateLoad, WrittenFrameOfTheRecordIsExactAndLoadsBack) {
    QuorlParams source;
    source.restore_values(std::vector<ParamValue>{{16, 1}, {17, -6}, {103, -12}});
    auto frame =
        quorl_state::write_state_frame(k_plugin_id_hash, source.collect_values(), {}, source.serialize_persist());
    ASSERT_TRUE(frame);
    // The parameters follow in ascending id order, then two zero words for the empty custom and
    // persisted parts. The hand-built frames in the later tests stop after the first of these and
    // load as well.
    EXPECT_EQ(*frame,
              Bytes{}.head(k_plugin_id_hash, 3).u32(16).f64(1).u32(17).f64(-6).u32(103).f64(-12).u64(0).u64(0).data);

    QuorlParams target;
    ASSERT_TRUE(load(target, *frame));
    EXPECT_EQ(target.collect_values(), source.collect_values());
    EXPECT_EQ(target.recall_owner()->observe(), 1u);
    // The current drop led the recall; the next reconciliation keeps the values.
    EXPECT_EQ(reconcile_kelvane(target, KelvanePair{0, 0}), (KelvanePair{-12, -6}));
    EXPECT_EQ(target.collect_values(), source.collect_values());
}

TEST(StateLoad, LegacyOnlyFrameLetsTheNextReconcileMoveTheDrop) {
    QuorlParams params;
    params.set_plain(103, -9);
    params.set_plain(17, -6);
    const KelvanePair last = reconcile_kelvane(params, std::nullopt);
    ASSERT_EQ(last, (KelvanePair{-9, -6}));

    ASSERT_TRUE(load(params, Bytes{}.head(k_plugin_id_hash, 1).u32(17).f64(-4).u64(0).data));
    // The load writes just what the frame holds: the drop stays at -9 beside a legacy value of -4
    // until the next reconcile moves it.
    EXPECT_EQ(params.collect_values(), (std::vector<ParamValue>{{16, 0}, {17, -4}, {103, -9}}));
    EXPECT_EQ(reconcile_kelvane(params, last), (KelvanePair{-4, -4}));
    EXPECT_EQ(params.drop(), -4);
}

TEST(StateLoad, CurrentFrameLeadsEvenWhenOnlyTheLegacyValueChanged) {
    // Without the recall note the legacy value (which moved alone) would lead.
    QuorlParams params;
    params.set_plain(103, -9);
    params.set_plain(17, -6);
    const KelvanePair last = reconcile_kelvane(params, std::nullopt);
    ASSERT_TRUE(load(params, Bytes{}.head(k_plugin_id_hash, 2).u32(17).f64(-2).u32(103).f64(-9).u64(0).data));
    // The frame's legacy value of -2 is overruled: the drop of -9 leads, and its mirror is cut off
    // at -6.
    EXPECT_EQ(reconcile_kelvane(params, last), (KelvanePair{-9, -6}));
}

TEST(StateLoad, RecallThatIsNeverCommittedNeverLeads) {
    QuorlParams params;
    params.set_plain(103, -9);
    params.set_plain(17, -6);
    KelvanePair last = reconcile_kelvane(params, std::nullopt);
    // Validated (drop leads), then the load gives up before its commit.
    ASSERT_TRUE(params.validate_recall(Recall{{{17, -6}, {103, -9}}, std::nullopt, {}}));
    // The generation has not moved since validation, so the note does not count and the ordinary
    // rule applies: legacy went from -6 to -2 alone, and the drop follows.
    params.set_plain(17, -2);  // host automation of the legacy parameter
    last = reconcile_kelvane(params, last);
    EXPECT_EQ(last, (KelvanePair{-2, -2}));
    // The next load replaces the stale note with its own.
    ASSERT_TRUE(load(params, Bytes{}.head(k_plugin_id_hash, 1).u32(17).f64(-5).u64(0).data));
    EXPECT_EQ(reconcile_kelvane(params, last), (KelvanePair{-5, -5}));
    // The reconcile that acts on a committed note also uses it up, so one recall leads once.
    EXPECT_EQ(params.pending_recall().word(), 0u);
}

TEST(StateLoad, AudioCallBetweenValidationAndCommitKeepsTheNote) {
    // The audio thread reads the parameters before an earlier restore's values
    // (drop −9, legacy −6) land, and takes the pending word after the next
    // recall (legacy −4 only) was validated but before it was committed. The
    // note must survive until the commit, or the drop would lead afterwards
    // and overwrite the recalled legacy value.
    QuorlParams params;
    KelvanePair last = reconcile_kelvane(params, std::nullopt);
    const Recall recall{{{17, -4}}, std::nullopt, {}};
    ASSERT_TRUE(params.validate_recall(recall));
    // Sees the note before its commit and has to leave it in place for a later call.
    last = reconcile_kelvane(params, last);
    params.restore_values(std::vector<ParamValue>{{17, -6}, {103, -9}});
    params.recall_owner()->commit();
    params.restore_values(recall.values);
    // Both values have moved since the last pair, to a drop of -9 and a legacy value of -4. By
    // values alone the drop would lead and give (-9, -6); the surviving note lets the legacy -4
    // win.
    EXPECT_EQ(reconcile_kelvane(params, last), (KelvanePair{-4, -4}));
    EXPECT_EQ(params.collect_values(), (std::vector<ParamValue>{{16, 0}, {17, -4}, {103, -4}}));
}

TEST(StateLoad, RefusedFramesChangeNothing) {
    std::vector<std::uint8_t> oversized(0x4000001, 0);
    std::copy_n("OAST", 4, oversized.begin());
    // A loadable frame: the cases built from it differ by one defect, such as a stray trailing
    // byte, a bad persisted part or a missing last byte.
    const auto good = Bytes{}.head(k_plugin_id_hash, 1).u32(103).f64(-3).u64(0).data;
    const std::vector<std::uint8_t> cases[] = {
        Bytes{}.head(k_plugin_id_hash, 1, 2).u32(103).f64(-3).u64(0).data,
        Bytes{}.head(k_plugin_id_hash, 65537).data,
        Bytes{}.head(k_plugin_id_hash, 0).u64(0x4000001).data,
        Bytes{}.raw(good).u64(0).raw({0}).data,
        Bytes{}.raw(good).u64(3).raw({0, 0, 0}).data,
        std::vector<std::uint8_t>(good.begin(), good.end() - 1),
        Bytes{}.head(k_plugin_id_hash ^ 1, 1).u32(103).f64(-3).u64(0).data,
        Bytes{}.text("RIFF").u32(0).data,
        oversized,
    };
    for (const auto& bytes : cases) {
        QuorlParams params;
        // The starting values differ from what the frames carry (-3 for id 103), and a legacy note
        // is pending, so even a partial load would change the snapshot.
        params.set_plain(103, -7);
        params.set_plain(16, 1);
        params.validate_recall(Recall{{{17, -1}}, std::nullopt, {}});
        const auto before = snapshot(params);
        // The cases have no names, so the frame size serves to tell them apart in a failure
        // message.
        EXPECT_FALSE(load(params, bytes)) << bytes.size();
        EXPECT_EQ(snapshot(params), before) << bytes.size();
    }
}

}  // namespace
}  // namespace quorl

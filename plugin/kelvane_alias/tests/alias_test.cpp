/*
 * Checks the alias rules from recall classification through the pending note to the reconciled
 * pair. The tables give one case per row, with the row's name or input printed on failure. The
 * note tests drive a real recall owner through its commits, since a note is only accepted relative
 * to the owner's generation. Everything runs on one thread, so the exchange that fails when a
 * newer note arrives is not exercised here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/kelvane_alias/alias.hpp"
#include "plugin/kelvane_alias/pending_recall.hpp"
#include "plugin/kelvane_alias/recall_source.hpp"

namespace kelvane_alias {
namespace {

using quorl_state::ParamValue;
using quorl_state::RecallOwner;
constexpr auto L = RecallSource::Legacy;
constexpr auto C = RecallSource::Current;
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// Only ids matter: the NaN value for id 103 still classifies as Current, and the unrelated ids 16
// and 99 are passed over. The third and fourth rows swap the order of 17 and 103 to show that
// position has no influence.
TEST(RecallSource, ClassifiesByTheDropIdsCarried) {
    const struct {
        std::vector<ParamValue> values;
        std::optional<RecallSource> source;
    } cases[] = {
        {{}, std::nullopt},         {{{17, -3}}, L},
        {{{17, -3}, {103, -9}}, C}, {{{103, k_nan}, {17, -3}}, C},
        {{{16, 1}}, std::nullopt},  {{{16, 1}, {99, 0}, {17, 0}}, L},
    };
    for (const auto& c : cases) EXPECT_EQ(recall_source_of(c.values), c.source) << c.values.size();
}

// Generation 5 becomes 5 × 4 + 1 = 21 for Legacy and 5 × 4 + 2 = 22 for Current. The two rows
// around k_generation_limit pin the boundary: one below it still fits in 64 bits with its tag, the
// limit itself stores 0.
TEST(PendingRecall, NoteStoresGenerationAndTag) {
    const struct {
        std::optional<RecallSource> source;
        std::uint64_t generation;
        std::uint64_t word;
    } cases[] = {
        {L, 5, 21},
        {C, 5, 22},
        {L, 0, 1},
        {C, k_generation_limit - 1, (k_generation_limit - 1) * 4 + 2},
        {C, k_generation_limit, 0},
        {L, ~std::uint64_t{0}, 0},
        {std::nullopt, 5, 0},
    };
    for (const auto& c : cases) {
        PendingRecall pending;
        // Starting from a nonzero word makes the rows that expect 0 meaningful, because a fresh
        // object already holds 0.
        pending.note(L, 9);  // an earlier note is always overwritten
        pending.note(c.source, c.generation);
        EXPECT_EQ(pending.word(), c.word) << c.generation;
    }
}

// With generation 5 noted, the owner at 6 accepts, at 5 waits and at 7 discards. A closed owner
// discards the note even though its commits would have matched.
TEST(PendingRecall, TakeAcceptsOnlyTheCommittedRecall) {
    const struct {
        const char* name;
        std::optional<RecallSource> noted;
        std::uint64_t noted_generation;
        std::uint64_t owner_generation;
        bool closed;
        std::optional<RecallSource> taken;
        bool kept;  // the note waits for its commit
    } cases[] = {
        {"committed current", C, 5, 6, false, C, false},
        {"committed legacy", L, 5, 6, false, L, false},
        {"validated, not yet committed", C, 5, 5, false, std::nullopt, true},
        {"overtaken by a later recall", C, 5, 7, false, std::nullopt, false},
        {"owner closed", C, 5, 6, true, std::nullopt, false},
        {"nothing noted", std::nullopt, 5, 6, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        RecallOwner owner;
        // The rows count on a new owner starting at generation 0 and on each commit raising it by
        // one.
        for (std::uint64_t i = 0; i < c.owner_generation; ++i) owner.commit();
        if (c.closed) owner.close();
        PendingRecall pending;
        pending.note(c.noted, c.noted_generation);
        // Read before the take, because a take may clear the word and the kept row compares
        // against the original.
        const std::uint64_t word = pending.word();
        EXPECT_EQ(pending.take(owner), c.taken) << c.name;
        EXPECT_EQ(pending.word(), c.kept ? word : 0u) << c.name;
        // A note is delivered at most once, so a second take finds nothing, including after a
        // successful first one.
        if (!c.kept) { EXPECT_EQ(pending.take(owner), std::nullopt) << c.name; }
    }
}

// Follows the restore order: the note carries the generation observed before the commit, an early
// take leaves it in place, and the take after the commit returns it and clears the word.
TEST(PendingRecall, NoteTakenBeforeItsCommitIsAcceptedAfterIt) {
    RecallOwner owner;
    PendingRecall pending;
    pending.note(L, *owner.observe());
    EXPECT_EQ(pending.take(owner), std::nullopt);
    owner.commit();
    EXPECT_EQ(pending.take(owner), L);
    EXPECT_EQ(pending.word(), 0u);
}

TEST(Alias, Conversions) {
    EXPECT_EQ(legacy_semitones(0.5), -3);
    EXPECT_EQ(legacy_semitones(1.7), 0);
    EXPECT_EQ(legacy_semitones(k_nan), -6);
    EXPECT_EQ(legacy_semitones(-0.3), -6);
    EXPECT_EQ(legacy_semitones(0.25), -4);  // 1.5 rounds away from zero to 2
    EXPECT_EQ(normalized(-20), 0.0);
    EXPECT_EQ(normalized(7), 1.0);
    EXPECT_EQ(normalized(-6), 0.5);
    EXPECT_EQ(legacy_normalized(-3), 0.5);
    EXPECT_EQ(legacy_normalized(-9), 0.0);
    // Each whole legacy step must survive the round trip: -4 becomes 2 / 6, which scales back to 2
    // and then to -4.
    for (std::int32_t legacy = -6; legacy <= 0; ++legacy)
        EXPECT_EQ(legacy_semitones(legacy_normalized(legacy)), legacy);
}

// Rows are grouped by the branch they reach: an explicit source first, then movement against the
// last pair, then no last pair. The two rows with d = 0 and l = -4 and a last pair differ only in
// that pair: after {-7, -6} both moved and legacy leads, after {-4, -4} only the drop moved and
// the result is {0, 0}.
TEST(Alias, ReconcileRecallCoversEveryRow) {
    using P = KelvanePair;
    const struct {
        const char* name;
        std::int32_t d, l;
        std::optional<P> last;
        std::optional<RecallSource> source;
        P result;
    } cases[] = {
        {"legacy recall: legacy leads", -12, -2, P{-12, -6}, L, {-2, -2}},
        {"legacy recall without last pair", 0, -4, std::nullopt, L, {-4, -4}},
        {"current recall: drop leads", -9, -2, P{-9, -2}, C, {-9, -6}},
        {"current recall of a small drop", -3, -6, std::nullopt, C, {-3, -3}},
        {"an unchanged pair is not corrected", -9, -2, P{-9, -2}, std::nullopt, {-9, -2}},
        {"unchanged and consistent", -12, -6, P{-12, -6}, std::nullopt, {-12, -6}},
        {"legacy moved alone", -12, -2, P{-12, -6}, std::nullopt, {-2, -2}},
        {"both moved, drop to 0, legacy not 0", 0, -4, P{-7, -6}, std::nullopt, {-4, -4}},
        {"both moved, drop to 0, legacy to 0", 0, 0, P{-7, -6}, std::nullopt, {0, 0}},
        {"both moved, drop not 0", -9, -2, P{-12, -6}, std::nullopt, {-9, -6}},
        {"drop moved alone", -9, -6, P{-12, -6}, std::nullopt, {-9, -6}},
        {"drop moved alone to 0 with legacy set", 0, -4, P{-4, -4}, std::nullopt, {0, 0}},
        {"no last pair, drop 0, legacy set", 0, -4, std::nullopt, std::nullopt, {-4, -4}},
        {"no last pair, drop set", -9, -2, std::nullopt, std::nullopt, {-9, -6}},
        {"no last pair, both 0", 0, 0, std::nullopt, std::nullopt, {0, 0}},
    };
    for (const auto& c : cases) { EXPECT_EQ(reconcile_recall(c.d, c.l, c.last, c.source), c.result) << c.name; }
}

TEST(Alias, TextForms) {
    EXPECT_EQ(to_string(KelvanePair{-3, -3}), "KelvanePair { drop: -3, legacy: -3 }");
    EXPECT_EQ(to_string(RecallSource::Current), "Current");
}

}  // namespace
}  // namespace kelvane_alias

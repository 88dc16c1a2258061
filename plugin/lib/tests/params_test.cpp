/*
 * Pins down how the parameter record rounds, clamps, formats and restores values, how the note
 * word decodes and how the block counter wraps. Most tests drive a new record or note through a
 * table of cases and compare what is read back with literals. The death tests cover the
 * construction checks, and the last test fixes the plug-in id and its hash.
 */
#include "plugin/lib/params.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/test_support/allocation_guard.hpp"
#include "plugin/lib/identity.hpp"

namespace quorl {
namespace {

using quorl_state::ParamValue;
// NaN compares unequal even to itself, so it serves only as an input here and never as an expected
// value.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

TEST(QuorlParams, DescriptorsInRecordOrder) {
    // The three numbers after the kind are minimum, maximum and default. The two drops differ in
    // range, -6 to 0 against -12 to 0, and later cases depend on that.
    const std::vector<ParamInfo> expected = {
        {16, "Kelvane Power", "Kelvane Power", ParamKind::Switch, 0, 1, 0, 0x11, "", ""},
        {17, "Kelvane (legacy)", "Kelvane (legacy)", ParamKind::Integer, -6, 0, 0, 0x13, "st", ""},
        {103, "Kelvane", "Kelvane", ParamKind::Integer, -12, 0, 0, 0x11, "st", ""},
    };
    QuorlParams params;
    EXPECT_EQ(params.param_infos(), expected);
    EXPECT_EQ(QuorlParams::param_infos_static(), expected);
    std::vector<ParamInfo> list = {expected[0]};
    params.append_param_infos(list);
    // One entry was there and three were added, so appending must keep what the list already
    // holds.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3], expected[2]);
    EXPECT_EQ(QuorlParams::count(), 3u);
    EXPECT_EQ(params.meter_ids(), (std::array<std::uint32_t, 4>{0x1000000, 0x1000001, 0x1000002, 0x1000003}));
}

TEST(QuorlParams, FreshRecord) {
    auto params = QuorlParams::create();
    EXPECT_EQ(params->collect_values(), (std::vector<ParamValue>{{16, 0.0}, {17, 0.0}, {103, 0.0}}));
    // The note word is the one item here that does not start at zero or empty, because word 0
    // would read as a real note.
    EXPECT_EQ(params->live_note().word(), LiveNote::k_no_note);
    EXPECT_EQ(params->live_note().blocks(), 0u);
    EXPECT_EQ(params->pending_recall().word(), 0u);
    EXPECT_EQ(params->recall_owner()->observe(), 0u);
    EXPECT_TRUE(params->serialize_persist().empty());
}

// Normalized input is scaled onto the range before rounding: 0.25 on id 17 is -6 + 0.25 × 6 =
// -4.5, stored as -5. NaN differs by route: normalized NaN lands on the minimum, plain NaN on 0,
// which is the maximum of both drops. The switch differs too: exactly 0.5 is on when normalized
// but off when plain.
TEST(QuorlParams, SettingValues) {
    enum class Via { Normalized, Plain };
    const struct {
        const char* name;
        Via via;
        std::uint32_t id;
        double input;
        double plain_after;
    } cases[] = {
        {"normalized 0.5 switches on", Via::Normalized, 16, 0.5, 1},
        {"normalized just below 0.5 switches off", Via::Normalized, 16, 0.49999999999999994, 0},
        {"normalized NaN switches off", Via::Normalized, 16, k_nan, 0},
        {"plain 0.5 switches off", Via::Plain, 16, 0.5, 0},
        {"plain just above 0.5 switches on", Via::Plain, 16, 0.5000000000000001, 1},
        {"plain NaN switches off", Via::Plain, 16, k_nan, 0},
        {"normalized NaN drop is the minimum", Via::Normalized, 103, k_nan, -12},
        {"normalized NaN legacy is the minimum", Via::Normalized, 17, k_nan, -6},
        {"normalized 0.5 drop", Via::Normalized, 103, 0.5, -6},
        {"normalized legacy halfway step rounds away from zero", Via::Normalized, 17, 0.25, -5},
        {"normalized below 0 clamps", Via::Normalized, 103, -3.0, -12},
        {"normalized above 1 clamps", Via::Normalized, 103, 7.0, 0},
        {"plain NaN drop is 0", Via::Plain, 103, k_nan, 0},
        {"plain largest below one half rounds to 0", Via::Plain, 103, 0.49999999999999994, 0},
        {"plain -2.5 rounds away from zero", Via::Plain, 103, -2.5, -3},
        {"plain -12.5 rounds to -13 and clamps", Via::Plain, 103, -12.5, -12},
        {"plain -9 legacy clamps to -6", Via::Plain, 17, -9, -6},
        {"plain 1e300 clamps to 0", Via::Plain, 103, 1e300, 0},
        {"plain -1e300 clamps to -12", Via::Plain, 103, -1e300, -12},
        {"plain -inf clamps to -12", Via::Plain, 103, -std::numeric_limits<double>::infinity(), -12},
    };
    for (const auto& c : cases) {
        QuorlParams params;
        // The switch starts at the opposite state and the drops at -1, which no row expects, so a
        // setter that did nothing would fail.
        params.set_plain(c.id, c.id == 16 ? 1.0 - c.plain_after : -1.0);  // start away from the answer
        if (c.via == Via::Normalized) {
            params.set_normalized(c.id, c.input);
        } else {
            params.set_plain(c.id, c.input);
        }
        EXPECT_EQ(params.get_plain(c.id), c.plain_after) << c.name;
    }
}

TEST(QuorlParams, UnknownIdsAreIgnored) {
    QuorlParams params;
    // A value other than the default makes an accidental reset visible in the comparison at the
    // end.
    params.set_plain(103, -5);
    const auto before = params.collect_values();
    params.set_plain(42, -1);
    params.set_normalized(42, 0.0);
    // This variant has no empty result, so an unknown id gives 0.0, which is also a legal value;
    // the normalized variant below can tell the two apart.
    EXPECT_EQ(params.set_normalized_returning_plain(42, 0.3), 0.0);
    EXPECT_EQ(params.set_normalized_returning_normalized(42, 0.3), std::nullopt);
    EXPECT_EQ(params.get_plain(42), std::nullopt);
    EXPECT_EQ(params.get_normalized(42), std::nullopt);
    EXPECT_EQ(params.collect_values(), before);
}

TEST(QuorlParams, NormalizedReadsAndReturningVariants) {
    QuorlParams params;
    params.set_plain(17, -3);
    params.set_plain(103, -3);
    params.set_plain(16, 1);
    // (-3 + 6) / 6 = 0.5, while the same -3 on the wider range gives (-3 + 12) / 12 = 0.75.
    EXPECT_EQ(params.get_normalized(17), 0.5);
    EXPECT_EQ(params.get_normalized(103), 0.75);
    EXPECT_EQ(params.get_normalized(16), 1.0);
    EXPECT_EQ(params.set_normalized_returning_plain(103, 0.3), -8.0);  // 0.3 × 12 − 12 = −8.4
    // The result describes the stored step, not the input: 0.3 is stored as -8, which reads back
    // as 4/12.
    EXPECT_EQ(params.set_normalized_returning_normalized(103, 0.3), 4.0 / 12.0);
    EXPECT_EQ(params.set_normalized_returning_plain(16, 0.2), 0.0);
    // Every step round-trips through its normalized value.
    for (int drop = -12; drop <= 0; ++drop) {
        params.set_plain(103, drop);
        // Values such as 1/12 have no exact double, so the round trip relies on the setter's
        // rounding to land on the same step.
        params.set_normalized(103, *params.get_normalized(103));
        EXPECT_EQ(params.drop(), drop);
    }
}

TEST(QuorlParams, ValueText) {
    const struct {
        std::uint32_t id;
        double plain;
        std::optional<std::string> text;
    } cases[] = {
        {103, -7.5, "-8 st"}, {103, -12, "-12 st"}, {103, 0, "0 st"},   {103, -20, "-12 st"},
        {103, 3, "0 st"},     {103, k_nan, "0 st"}, {17, -9, "-6 st"},  {17, -2.4, "-2 st"},
        {16, 0.51, "On"},     {16, 0.5, "Off"},     {16, k_nan, "Off"}, {5, 0.0, std::nullopt},
    };
    QuorlParams params;
    // One record serves all rows because the text comes from the value passed in, not the stored
    // one. It follows the plain setting rules: -7.5 becomes -8, and -20 is clamped to -12.
    for (const auto& c : cases) EXPECT_EQ(params.format_value(c.id, c.plain), c.text) << c.id << " " << c.plain;
    // Parsing gives nothing even for text in the form that format_value writes.
    EXPECT_EQ(params.parse_value(103, "-3 st"), std::nullopt);
}

TEST(QuorlParams, RestoreValuesAppliesPairsInOrder) {
    QuorlParams params;
    params.set_plain(17, -2);
    // Id 99 is unknown and skipped, the later of the two pairs for 103 wins, and 17 keeps its -2
    // because the list does not name it.
    params.restore_values(std::vector<ParamValue>{{16, 1}, {99, 5}, {103, -3}, {103, -7}});
    EXPECT_EQ(params.collect_values(), (std::vector<ParamValue>{{16, 1}, {17, -2}, {103, -7}}));
    // Restored values pass through the plain rules, so 0.5 switches off, NaN becomes 0 and -40 is
    // clamped to -12.
    params.restore_values(std::vector<ParamValue>{{16, 0.5}, {17, k_nan}, {103, -40}});
    EXPECT_EQ(params.collect_values(), (std::vector<ParamValue>{{16, 0}, {17, 0}, {103, -12}}));
}

TEST(QuorlParams, AudioThreadOperationsDoNotAllocate) {
    QuorlParams params;
    // Declared after the record, so that building the record is not counted.
    platform::testing::AllocationGuard guard;
    params.set_normalized(103, 0.25);
    params.set_normalized(17, 0.5);
    params.set_normalized(16, 1.0);
    params.set_plain(103, -4);
    EXPECT_EQ(params.get_normalized(16), 1.0);
    params.live_note().publish((60u << 8) | 128u);
    params.live_note().count_block();
    // An empty span is used because a vector of pairs would itself allocate under the guard.
    params.restore_values(std::span<const ParamValue>{});
}

TEST(QuorlParamsDeathTest, ConstructionInvariants) {
    const ParamInfo switch_half{1, "s", "s", ParamKind::Switch, 0, 1, 0.5, 0, "", ""};
    // This default lies inside the range and fails only for its fraction; the next one is whole
    // and fails only for its position.
    const ParamInfo integer_fraction{2, "i", "i", ParamKind::Integer, -6, 0, -2.5, 0, "", ""};
    const ParamInfo integer_outside{3, "i", "i", ParamKind::Integer, -6, 0, 1, 0, "", ""};
    // The expected text is a regular expression, hence the escaped dot.
    EXPECT_DEATH(SwitchParam{switch_half}, "switch parameter default is 0 or 1: 0\\.5");
    EXPECT_DEATH(IntParam{integer_fraction}, "integer parameter default lies inside its range: -2\\.5");
    EXPECT_DEATH(IntParam{integer_outside}, "integer parameter default lies inside its range: 1");
    const std::uint32_t param_ids[] = {16, 17, 16};
    EXPECT_DEATH(check_distinct_ids(param_ids, k_meter_ids), "parameter and meter ids are distinct: 16");
    // The second id repeats a parameter id from the list below, so the clash is between the two
    // kinds.
    const std::uint32_t clashing_meter[] = {0x1000000, 17};
    const std::uint32_t good_params[] = {16, 17, 103};
    EXPECT_DEATH(check_distinct_ids(good_params, clashing_meter), "parameter and meter ids are distinct: 17");
}

TEST(LiveNote, ReadsTheNoteWord) {
    const struct {
        // The note sits above the low byte, which holds cents + 128: 78 reads as -50 and 100 as
        // -28. The all-ones word reads as no note.
        std::uint32_t word;
        std::optional<NoteReading> reading;
    } cases[] = {
        {0xFFFFFFFFu, std::nullopt},
        {(69u << 8) | 128u, NoteReading{69, 0}},
        {(40u << 8) | 78u, NoteReading{40, -50}},
        {(0u << 8) | 178u, NoteReading{0, 50}},
        {(127u << 8) | 100u, NoteReading{127, -28}},
    };
    LiveNote note;
    EXPECT_EQ(note.get(), std::nullopt);
    for (const auto& c : cases) {
        note.publish(c.word);
        EXPECT_EQ(note.get(), c.reading) << c.word;
    }
    // The last row left a real note in place, so this clear has something to remove.
    note.clear();
    EXPECT_EQ(note.get(), std::nullopt);
    EXPECT_EQ(to_string(NoteReading{40, -50}), "NoteReading { note: 40, cents: -50 }");
}

TEST(LiveNote, BlockCounterWraps) {
    LiveNote note;
    EXPECT_EQ(note.count_block(), 1u);
    // Starts two steps before the wrap: the counter reaches its largest value, then returns to 0.
    note.set_blocks(0xFFFFFFFEu);
    EXPECT_EQ(note.count_block(), 0xFFFFFFFFu);
    EXPECT_EQ(note.count_block(), 0u);
    EXPECT_EQ(note.blocks(), 0u);
}

TEST(Identity, StateHashMatchesThePluginId) {
    // The hash is compared with a literal, so a change to the hash function fails here even when
    // the id text below still matches.
    EXPECT_EQ(quorl_state::fnv1a64(k_plugin_id), 0x0888e2fd793843b4ull);
    EXPECT_EQ(k_plugin_id, "com.vantrel-audio.the-quorl");
}

}  // namespace
}  // namespace quorl

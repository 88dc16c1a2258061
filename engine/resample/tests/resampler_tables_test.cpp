/*
 * Checks the resampler's built-in filter coefficients and the integrity check on them. The first
 * test examines the numbers themselves: row sums, symmetry and where each row peaks. The
 * table-loading tests copy a built-in table into an OwnedTable, optionally damage it, rebind it
 * and try to prepare a resampler with it, so that unchanged copies must be accepted and damaged
 * ones refused with an integrity error. The last test compares a digest with its hex text
 * directly, with no table involved.
 */
#include "engine/resample/resampler_tables.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "engine/resample/prepared_mono_resampler.hpp"
#include "engine/resample/tests/resampler_test_support.hpp"

namespace {

using namespace resampler_testing;
using orvel_resample::CoefficientTable;
using orvel_resample::direction_info;
using orvel_resample::k_taps_per_row;
using Kind = orvel_resample::ResamplerPrepareError::Kind;

// A caller-owned copy of a built-in table that a test can damage.
struct OwnedTable {
    std::vector<float> taps;
    std::string digest;
    CoefficientTable table;

    // The whole table is copied first, so that record fields such as stored_length start out
    // valid; rebind must come after that, because the assignment also brings in the original's
    // taps and digest.
    explicit OwnedTable(ResampleDirection direction) {
        const auto& original = orvel_resample::built_in_coefficient_table(direction);
        taps.assign(original.taps.begin(), original.taps.end());
        digest = std::string(original.record.digest_hex);
        table = original;
        rebind();
    }
    // Call this after changing taps or digest, so that the table handed to the resampler carries
    // the changed values.
    void rebind() {
        table.taps = taps;
        table.record.digest_hex = digest;
    }
};

std::expected<PreparedMonoResampler, orvel_resample::ResamplerPrepareError> prepare_with(ResampleDirection d,
                                                                                         const OwnedTable& t) {
    const auto& info = direction_info(d);
    return PreparedMonoResampler::prepare_with_table_for_testing(info.input_rate_hz, info.output_rate_hz, 64, t.table);
}

// True only for an integrity refusal: success or an error of another kind gives false, so a table
// rejected for an unrelated reason fails the test. The has_value check comes first because error()
// may be read only when there is no value.
bool refused_for_integrity(ResampleDirection d, const OwnedTable& t) {
    const auto r = prepare_with(d, t);
    return !r.has_value() && r.error().kind == Kind::CoefficientTableIntegrity;
}

TEST(ResamplerTables, RowsSumToOneAndRowZeroIsSymmetric) {
    for (auto direction : fir_directions()) {
        const auto& info = direction_info(direction);
        const auto& table = orvel_resample::built_in_coefficient_table(direction);
        ASSERT_EQ(table.taps.size(), std::size_t{info.phases} * k_taps_per_row);
        for (std::size_t p = 0; p < info.phases; ++p) {
            double sum = 0.0;
            // Adding the float taps in double keeps the summation's own rounding far below the
            // 1e-7 tolerance.
            for (std::size_t j = 0; j < k_taps_per_row; ++j) sum += table.taps[p * k_taps_per_row + j];
            EXPECT_NEAR(sum, 1.0, 1e-7) << name_of(direction) << " row " << p;
        }
        // Compares the pairs 0 and 160, 1 and 159, up to 79 and 81; tap 80 is its own mirror.
        // Comparing bits is stricter than comparing values, since it also tells 0.0 from -0.0.
        for (std::size_t j = 0; j < 80; ++j) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(table.taps[j]), std::bit_cast<std::uint32_t>(table.taps[160 - j]))
                << name_of(direction) << " tap " << j;
        }
        // Row p interpolates p / phases after position 80: its largest tap
        // sits at 80 or 81.
        for (std::size_t p = 0; p < info.phases; ++p) {
            // With 4 phases, rows 0 and 1 must peak at tap 80, row 2 is skipped and row 3 must
            // peak at tap 81. An odd phase count has no halfway row.
            if (2 * p == info.phases) continue;  // halfway: taps 80 and 81 tie
            const float* row = table.taps.data() + p * k_taps_per_row;
            const auto peak = std::max_element(row, row + k_taps_per_row) - row;
            EXPECT_EQ(peak, 2 * p < info.phases ? 80 : 81) << name_of(direction) << " row " << p;
        }
    }
}

TEST(ResamplerTables, BuiltInTablesPassAndCopiesAreAccepted) {
    for (auto direction : fir_directions()) {
        const auto& info = direction_info(direction);
        EXPECT_TRUE(
            orvel_resample::coefficient_table_is_intact(info, orvel_resample::built_in_coefficient_table(direction)));
        const OwnedTable copy(direction);
        EXPECT_TRUE(prepare_with(direction, copy).has_value()) << name_of(direction);
        // The stored length grows by 644 for each phase on top of a fixed 39, so 100 phases would
        // give 64439.
        EXPECT_EQ(copy.table.record.stored_length, std::uint64_t{info.phases} * 644 + 39);
    }
}

TEST(ResamplerTables, OneFlippedBitInAnyTapIsRefused) {
    for (auto direction : fir_directions()) {
        const OwnedTable pristine(direction);
        const std::size_t count = pristine.taps.size();
        // Covers the first and last taps, the centre tap of row zero, and places in the middle and
        // near the end, so a check that covered just part of the table would be caught.
        const std::vector<std::size_t> positions = {0, 80, count / 2, count - 81, count - 1};
        for (std::size_t position : positions) {
            // In an IEEE float, bits 0 and 22 are the ends of the fraction, 23 and 30 the ends of
            // the exponent, and 31 is the sign. The damage thus ranges from the smallest possible
            // change in value to a huge one.
            for (int bit : {0, 7, 22, 23, 30, 31}) {
                // A fresh copy for each flip keeps damage from adding up, so every refusal is
                // caused by a single bit. The recorded digest stays that of the undamaged taps.
                OwnedTable damaged(direction);
                damaged.taps[position] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(damaged.taps[position]) ^
                                                              (std::uint32_t{1} << bit));
                damaged.rebind();
                EXPECT_TRUE(refused_for_integrity(direction, damaged))
                    << name_of(direction) << " tap " << position << " bit " << bit;
            }
        }
    }
}

TEST(ResamplerTables, DamagedRecordsAreRefused) {
    const auto direction = ResampleDirection::From44100To48000;
    struct Case {
        const char* what;
        void (*damage)(OwnedTable&);
    };
    // Each entry damages its own copy through a lambda without captures, which converts to the
    // plain function pointer in Case. The one-digit case turns a final 0 into 1 and anything else
    // into 0, so the text is sure to change.
    const std::vector<Case> cases = {
        {"stored length + 1", [](OwnedTable& t) { t.table.record.stored_length += 1; }},
        {"stored length - 1", [](OwnedTable& t) { t.table.record.stored_length -= 1; }},
        {"phase count", [](OwnedTable& t) { t.table.record.phase_count = 147; }},
        {"upper-case digest",
         [](OwnedTable& t) {
             // Upper case spells the same digest value, so this case requires the text itself to
             // match in lower case. The cast to unsigned char is needed because toupper is
             // undefined for negative char values.
             for (char& c : t.digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"digest one digit off", [](OwnedTable& t) { t.digest[63] = t.digest[63] == '0' ? '1' : '0'; }},
        {"largest row index", [](OwnedTable& t) { t.table.record.largest_row_index += 1; }},
        {"largest row sum",
         [](OwnedTable& t) {
             // Moves the sum by one representable step towards 10, so even the slightest
             // difference from the recorded value must be refused.
             t.table.record.largest_row_abs_sum = std::nextafter(t.table.record.largest_row_abs_sum, 10.0);
         }},
        {"non-finite tap with matching digest",
         [](OwnedTable& t) {
             t.taps[5] = std::numeric_limits<float>::infinity();
             t.rebind();
             // The digest is recomputed over the damaged taps, so a digest mismatch cannot be what
             // refuses this table; another part of the check has to.
             t.digest = platform::to_hex(
                 orvel_resample::coefficient_table_digest(direction_info(ResampleDirection::From44100To48000), t.taps));
         }},
    };
    for (const auto& c : cases) {
        OwnedTable t(direction);
        c.damage(t);
        // Needed even after a case that rebinds itself, because the non-finite case replaces the
        // digest after its own call.
        t.rebind();
        EXPECT_TRUE(refused_for_integrity(direction, t)) << c.what;
    }
    // A table checked against another direction's shape.
    const OwnedTable other(ResampleDirection::From48000To88200);
    // This table is undamaged, and both directions take 48000 Hz input, so the refusal must come
    // from checking it against the requested direction.
    EXPECT_TRUE(refused_for_integrity(ResampleDirection::From48000To44100, other));
}

TEST(ResamplerTables, DigestHexComparison) {
    const auto digest = platform::sha256("abc");
    const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::string text;
        bool matches;
    };
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the exact lower-case text of all 64 digits matches. The others change the case, the
    // length (63 and 65 digits), use a character that is not a hex digit, or raise the last byte
    // from ad to ae.
    const std::vector<Case> cases = {
        {hex, true},
        {upper, false},
        {hex.substr(0, 63), false},
        {hex + "0", false},
        {"g" + hex.substr(1), false},
        {hex.substr(0, 62) + "ae", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvel_resample::digest_matches_expected_hex(digest, c.text), c.matches) << c.text;
    }
}

}  // namespace

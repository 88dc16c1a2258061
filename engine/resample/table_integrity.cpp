/*
 * Decides whether a coefficient table matches its integrity record. The record's shape is checked
 * first, then the taps are hashed behind a header and scanned for the row with the largest
 * absolute sum, and both results must agree with the record. Because the header carries the rates,
 * phases and row length, the same taps under another rate pair give another digest.
 */
#include <bit>
#include <cmath>

#include "engine/resample/resampler_tables.hpp"

namespace orvel_resample {

namespace {

void append_u32_le(std::uint8_t* out, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct LargestRow {
    std::uint64_t index = 0;
    // Lies below every absolute sum, so row 0 replaces it even when its taps are all zero.
    double sum = -1.0;
};

// Every tap finite and every row's absolute sum finite; the first row with
// the strictly largest sum wins.
bool find_largest_row(std::span<const float> taps, std::uint64_t phases, LargestRow& largest) noexcept {
    for (std::uint64_t row = 0; row < phases; ++row) {
        double sum = 0.0;
        for (std::size_t j = 0; j < k_taps_per_row; ++j) {
            const float tap = taps[row * k_taps_per_row + j];
            if (!std::isfinite(tap)) return false;
            sum += std::fabs(static_cast<double>(tap));
        }
        if (!std::isfinite(sum)) return false;
        if (sum > largest.sum) largest = LargestRow{row, sum};
    }
    return true;
}

}  // namespace

platform::Sha256Digest coefficient_table_digest(const DirectionInfo& info, std::span<const float> taps) {
    std::uint8_t header[k_table_header_bytes] = {};
    for (std::size_t i = 0; i < k_resampler_table_label.size(); ++i) {
        header[i] = static_cast<std::uint8_t>(k_resampler_table_label[i]);
    }
    // The byte skipped after the label keeps its zero from the initialiser; the four fields then
    // fill offsets 23 to 38.
    std::uint8_t* fields = header + k_resampler_table_label.size() + 1;
    append_u32_le(fields, info.input_rate_hz);
    append_u32_le(fields + 4, info.output_rate_hz);
    append_u32_le(fields + 8, info.phases);
    append_u32_le(fields + 12, static_cast<std::uint32_t>(k_taps_per_row));

    platform::Sha256 hasher;
    hasher.update(header);
    std::uint8_t bytes[4 * 256];
    std::size_t used = 0;
    for (float tap : taps) {
        // The bit pattern is hashed, not the value, so 0.0 and -0.0 give different digests.
        append_u32_le(bytes + used, std::bit_cast<std::uint32_t>(tap));
        used += 4;
        if (used == sizeof bytes) {
            hasher.update(bytes);
            used = 0;
        }
    }
    // Hashes the last partial batch: 160 phases make 25760 taps, which is 100 batches of 256 and
    // 160 taps left over.
    hasher.update(std::span<const std::uint8_t>(bytes, used));
    return hasher.finish();
}

bool digest_matches_expected_hex(const platform::Sha256Digest& digest, std::string_view hex) noexcept {
    if (hex.size() != 2 * digest.size()) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        // Must precede the cast, which would turn a -1 into a plausible byte.
        if (high < 0 || low < 0) return false;
        if (static_cast<std::uint8_t>(high * 16 + low) != digest[i]) return false;
    }
    return true;
}

bool coefficient_table_is_intact(const DirectionInfo& info, const CoefficientTable& table) {
    const auto& record = table.record;
    if (info.identity || record.phase_count != info.phases) return false;
    const std::uint64_t tap_bytes = std::uint64_t{info.phases} * k_taps_per_row * sizeof(float);
    if (record.stored_length != tap_bytes + k_table_header_bytes) return false;
    // The row scan indexes the span by phases without a bounds check, so the size has to be
    // settled first.
    if (table.taps.size() != std::uint64_t{info.phases} * k_taps_per_row) return false;

    const platform::Sha256Digest digest = coefficient_table_digest(info, table.taps);
    LargestRow largest;
    if (!find_largest_row(table.taps, info.phases, largest)) return false;
    if (!digest_matches_expected_hex(digest, record.digest_hex)) return false;
    // The sum is compared exactly, so adding the taps in another order or precision could refuse
    // an undamaged table.
    return largest.index == record.largest_row_index && largest.sum == record.largest_row_abs_sum;
}

}  // namespace orvel_resample

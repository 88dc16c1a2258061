#pragma once

// The polyphase coefficient tables built into the program (one per direction
// other than the identity pair), each with the integrity record that every
// preparation checks before the table is used.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/resample/resample_direction.hpp"
#include "platform/sha256.hpp"

namespace orvel_resample {

// The label that opens the digest header of every table.
inline constexpr std::string_view k_resampler_table_label = "vantrel.resampler.v001";
static_assert(k_resampler_table_label.size() == 22);
// Label, one zero byte, then input rate, output rate, phases and taps per row
// as u32 little-endian.
inline constexpr std::uint64_t k_table_header_bytes = 22 + 1 + 4 * 4;

struct CoefficientTableRecord {
    std::uint64_t phase_count;
    std::uint64_t stored_length;  // table bytes + header bytes
    std::string_view digest_hex;  // SHA-256 of header and taps, 64 lower-case hex digits
    std::uint64_t largest_row_index;
    double largest_row_abs_sum;
};

// phases rows of k_taps_per_row taps, row-major; tap 0 multiplies the oldest
// history sample.
struct CoefficientTable {
    std::span<const float> taps;
    CoefficientTableRecord record;
};

// The built-in table of a direction other than the identity pair (fatal for
// the identity pair).
const CoefficientTable& built_in_coefficient_table(ResampleDirection direction) noexcept;

// The digest that the integrity record stores: header, then every tap's four
// little-endian bytes in table order.
platform::Sha256Digest coefficient_table_digest(const DirectionInfo& info, std::span<const float> taps);

// Decodes 64 hex digits (high nibble first, only 0-9 and a-f) and compares
// them with the digest, stopping at the first difference.
bool digest_matches_expected_hex(const platform::Sha256Digest& digest, std::string_view hex) noexcept;

// The check every non-identity preparation runs: record shape, digest,
// finite taps with finite row sums, and the largest row's index and sum.
bool coefficient_table_is_intact(const DirectionInfo& info, const CoefficientTable& table);

}  // namespace orvel_resample

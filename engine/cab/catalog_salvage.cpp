/*
 * Recovers member ids and, where the bytes support them, ordinals from a catalog generation. The
 * member count comes from the length alone, then the ordinals are read in one pass and judged in a
 * second, because each check looks at both neighbours. The last member has no successor, so the
 * header's copy of its ordinal stands in as the second witness.
 */
#include "engine/cab/catalog_salvage.hpp"

#include <algorithm>
#include <cstring>

#include "engine/cab/little_endian.hpp"
#include "engine/cab/snapshot.hpp"

namespace orvel_cab {

namespace {

constexpr std::size_t k_header_bytes = 28;
constexpr std::size_t k_last_ordinal_offset = 16;
constexpr std::size_t k_checksum_bytes = 32;

// The member count the length gives for this namespace, or none.
std::optional<std::size_t> member_count(std::size_t namespace_bytes, std::size_t length) {
    const std::size_t fixed = k_header_bytes + namespace_bytes + k_checksum_bytes;
    // The length is compared with the fixed part first, since the unsigned subtraction would wrap
    // on a shorter file.
    if (length < fixed || (length - fixed) % k_snapshot_member_bytes != 0) return std::nullopt;
    const std::size_t count = (length - fixed) / k_snapshot_member_bytes;
    if (count > LogicalIrLibrary::k_max_members) return std::nullopt;
    return count;
}

bool fits(UserIrOrdinal ordinal, UserIrOrdinal below, std::optional<UserIrOrdinal> above, std::uint64_t bound) {
    return ordinal > below && ordinal <= bound && (!above || ordinal < *above);
}

// The last member's ordinal from its own copy and the header's.
std::optional<UserIrOrdinal> last_ordinal(UserIrOrdinal own, UserIrOrdinal header, UserIrOrdinal below,
                                          std::uint64_t generation) {
    // Agreement is enough by itself: neither the member before nor the generation number is
    // consulted. Zero is excluded, so two zeroed fields do not count as agreement.
    if (own == header && own != 0) return own;  // two copies agree
    const bool own_fits = fits(own, below, std::nullopt, generation);
    const bool header_fits = fits(header, below, std::nullopt, generation);
    // With below 4 and generation 10, own 7 and header 90 give 7. If both fit, as 7 and 8 do, or
    // neither does, nothing tells them apart and the result is none.
    if (own_fits != header_fits) return own_fits ? own : header;
    return std::nullopt;
}

}  // namespace

SalvagedGeneration salvage_catalog_generation(const IrLibraryNamespace& ns, std::uint64_t generation,
                                              std::span<const std::uint8_t> bytes) {
    SalvagedGeneration out;
    out.ordinal_bound = generation;
    const std::size_t namespace_bytes = ns.view().size();
    const auto count = member_count(namespace_bytes, bytes.size());
    if (!count || *count == 0) return out;

    const std::uint8_t* entries = bytes.data() + k_header_bytes + namespace_bytes;
    std::vector<UserIrOrdinal> ordinals(*count);
    for (std::size_t i = 0; i < *count; ++i) ordinals[i] = le::get_u64(entries + i * k_snapshot_member_bytes);
    const UserIrOrdinal header = le::get_u64(bytes.data() + k_last_ordinal_offset);

    out.members.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        SalvagedMember member;
        std::memcpy(member.id.bytes.data(), entries + i * k_snapshot_member_bytes + 8, member.id.bytes.size());
        const UserIrOrdinal below = i == 0 ? 0 : ordinals[i - 1];
        if (i + 1 < *count) {
            // A header that agrees with the last member vouches for ordinals
            // above the generation number (a catalog another tool wrote).
            const std::uint64_t bound = header == ordinals.back() ? std::max(generation, header) : generation;
            // Neighbours are compared as raw values, so one bad ordinal can also cost the member
            // beside it: in 3, 1, 5 both 3 and 1 are left without an ordinal. The id is still kept
            // as a candidate.
            if (fits(ordinals[i], below, ordinals[i + 1], bound)) member.ordinal = ordinals[i];
        } else {
            member.ordinal = last_ordinal(ordinals[i], header, below, generation);
        }
        // The bound starts at the generation number and can only rise: generation 10 with an
        // accepted ordinal 12 gives 12.
        if (member.ordinal) out.ordinal_bound = std::max(out.ordinal_bound, *member.ordinal);
        out.members.push_back(member);
    }
    return out;
}

}  // namespace orvel_cab

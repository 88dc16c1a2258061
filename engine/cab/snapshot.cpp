/*
 * Turns a logical IR library into one checksummed block of bytes and back, refusing a library
 * whose members break its ordering rules in either direction. Encoding checks the library, sizes
 * the buffer once, fills it at fixed offsets and hashes the result. Decoding works in stages
 * (sizes and header, checksum, namespace, members), so each stage can rely on what the one before
 * proved. Both directions share the same offsets and snapshot_checksum, so a layout change has to
 * be made in both.
 */
#include "engine/cab/snapshot.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/little_endian.hpp"
#include "platform/utf8.hpp"

namespace orvel_cab {

namespace {

using le::get_u16;
using le::get_u32;
using le::get_u64;
using le::put_u16;
using le::put_u32;
using le::put_u64;

constexpr std::uint8_t k_magic[8] = {'O', 'L', 'I', 'R', 'L', 'I', 'B', 0};
constexpr std::uint16_t k_version = 1;

// Step 2 of writing: the library's own invariants, checked before any byte
// is written.
bool library_is_consistent(const LogicalIrLibrary& library) {
    if (!valid_namespace_value(library.library_namespace().view())) return false;
    const auto& members = library.memberships();
    // Equal counts plus the lookup of each member below prove that map and list agree: two members
    // sharing an id would have different ordinals, and the map can return just one of them.
    if (library.id_map_size() != members.size()) return false;
    if (!members.empty() && library.last_ordinal() == 0) return false;
    // Starting from 0 makes the first comparison refuse ordinal 0 as well. Ordinals have to rise
    // strictly but may leave gaps: 1, 4, 9 passes with a last ordinal of 9 or more, 1, 4, 4 does
    // not.
    UserIrOrdinal previous = 0;
    for (const auto& m : members) {
        if (m.namespace_ != library.library_namespace()) return false;
        if (m.ordinal <= previous || m.ordinal > library.last_ordinal()) return false;
        if (library.mapped_ordinal(m.id) != m.ordinal) return false;
        previous = m.ordinal;
    }
    return true;
}

}  // namespace

std::string to_string(LogicalIrSnapshotEncodeError error) {
    switch (error) {
        case LogicalIrSnapshotEncodeError::TooManyEntries: return "TooManyEntries";
        case LogicalIrSnapshotEncodeError::TooLarge: return "TooLarge";
        case LogicalIrSnapshotEncodeError::AllocationFailed: return "AllocationFailed";
        case LogicalIrSnapshotEncodeError::InconsistentLibrary: return "InconsistentLibrary";
    }
    // Reached only by a value outside the enumeration; with no default case above, a compiler can
    // warn when a new enumerator lacks a name.
    return "LogicalIrSnapshotEncodeError";
}

std::string to_string(LogicalIrSnapshotError error) {
    switch (error) {
        case LogicalIrSnapshotError::TooLarge: return "TooLarge";
        case LogicalIrSnapshotError::Malformed: return "Malformed";
        case LogicalIrSnapshotError::UnsupportedVersion: return "UnsupportedVersion";
        case LogicalIrSnapshotError::InvalidNamespace: return "InvalidNamespace";
        case LogicalIrSnapshotError::NamespaceMismatch: return "NamespaceMismatch";
        case LogicalIrSnapshotError::TooManyEntries: return "TooManyEntries";
        case LogicalIrSnapshotError::ChecksumMismatch: return "ChecksumMismatch";
        case LogicalIrSnapshotError::InvalidEntry: return "InvalidEntry";
        case LogicalIrSnapshotError::AllocationFailed: return "AllocationFailed";
    }
    return "LogicalIrSnapshotError";
}

platform::Sha256Digest snapshot_checksum(std::span<const std::uint8_t> bytes) {
    platform::Sha256 hasher;
    hasher.update(k_ir_catalog_checksum_label);
    const std::uint8_t zero = 0;
    hasher.update(std::span(&zero, 1));
    hasher.update(bytes);
    return hasher.finish();
}

std::expected<IrLibraryNamespace, LogicalIrSnapshotError> copy_namespace(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto ns = IrLibraryNamespace::create(text);
    if (!ns) return std::unexpected(LogicalIrSnapshotError::InvalidNamespace);
    return *ns;
}

std::expected<std::vector<std::uint8_t>, LogicalIrSnapshotEncodeError> encode_logical_ir_library_snapshot(
    const LogicalIrLibrary& library) {
    const auto& members = library.memberships();
    if (members.size() > LogicalIrLibrary::k_max_members) {
        return std::unexpected(LogicalIrSnapshotEncodeError::TooManyEntries);
    }
    if (!library_is_consistent(library)) return std::unexpected(LogicalIrSnapshotEncodeError::InconsistentLibrary);
    const std::string_view ns = library.library_namespace().view();
    // A 10-byte namespace with two members gives 28 + 10 + 2 x 40 = 118 bytes of body, and 150
    // bytes once the 32-byte checksum is added.
    const std::size_t body = 28 + ns.size() + k_snapshot_member_bytes * members.size();
    if (body > k_snapshot_body_limit) return std::unexpected(LogicalIrSnapshotEncodeError::TooLarge);

    std::vector<std::uint8_t> out;
    try {
        // The full size is taken at once, so a lack of memory shows up here as an error value and
        // the writes below need no further growth.
        out.resize(body + 32);
    } catch (const std::bad_alloc&) { return std::unexpected(LogicalIrSnapshotEncodeError::AllocationFailed); }
    std::uint8_t* p = out.data();
    std::memcpy(p, k_magic, sizeof k_magic);
    put_u16(p + 8, k_version);
    put_u16(p + 10, 0);
    put_u16(p + 12, static_cast<std::uint16_t>(ns.size()));
    put_u16(p + 14, 0);
    put_u64(p + 16, library.last_ordinal());
    put_u32(p + 24, static_cast<std::uint32_t>(members.size()));
    std::memcpy(p + 28, ns.data(), ns.size());
    std::uint8_t* entry = p + 28 + ns.size();
    for (const auto& m : members) {
        put_u64(entry, m.ordinal);
        std::memcpy(entry + 8, m.id.bytes.data(), m.id.bytes.size());
        entry += k_snapshot_member_bytes;
    }
    // Hashed when the whole body is in place; the span stops at body so that the checksum does not
    // cover its own bytes.
    const auto checksum = snapshot_checksum(std::span(out).first(body));
    std::memcpy(p + body, checksum.data(), checksum.size());
    return out;
}

std::expected<LogicalIrLibrary, LogicalIrSnapshotError> decode_logical_ir_library_snapshot(
    const IrLibraryNamespace& expected_namespace, std::span<const std::uint8_t> bytes) {
    using E = LogicalIrSnapshotError;
    if (bytes.size() >= k_snapshot_read_limit) return std::unexpected(E::TooLarge);
    // The minimum of 60 bytes keeps the fixed-offset reads below, which end before byte 28, inside
    // the input while the lengths are still unknown.
    if (bytes.size() < k_snapshot_fixed_bytes || std::memcmp(bytes.data(), k_magic, sizeof k_magic) != 0) {
        return std::unexpected(E::Malformed);
    }
    const std::uint8_t* p = bytes.data();
    if (get_u16(p + 8) != k_version) return std::unexpected(E::UnsupportedVersion);
    if (get_u16(p + 10) != 0 || get_u16(p + 14) != 0) return std::unexpected(E::Malformed);
    const std::size_t n = get_u16(p + 12);
    const std::uint64_t last_ordinal = get_u64(p + 16);
    const std::size_t count = get_u32(p + 24);
    if (n == 0 || n > IrLibraryNamespace::k_max_bytes) return std::unexpected(E::InvalidNamespace);
    if (count > LogicalIrLibrary::k_max_members) return std::unexpected(E::TooManyEntries);
    // Both lengths were bounded just above, so the sum cannot overflow. The total has to match
    // exactly: a truncated snapshot and one with trailing bytes are both Malformed, and the later
    // subspans stay in range.
    const std::size_t body = 28 + n + k_snapshot_member_bytes * count;
    if (body + 32 != bytes.size()) return std::unexpected(E::Malformed);

    // Compared before the namespace and members are interpreted, so damage there is reported as
    // ChecksumMismatch and not as a bad name or entry.
    const auto checksum = snapshot_checksum(bytes.first(body));
    if (std::memcmp(checksum.data(), p + body, checksum.size()) != 0) return std::unexpected(E::ChecksumMismatch);

    const auto ns_bytes = bytes.subspan(28, n);
    if (!platform::is_valid_utf8(ns_bytes)) return std::unexpected(E::InvalidNamespace);
    const auto ns = copy_namespace(ns_bytes);
    if (!ns) return std::unexpected(ns.error());
    if (!(*ns == expected_namespace)) return std::unexpected(E::NamespaceMismatch);
    // The reverse is accepted: a library with no members may keep a nonzero last ordinal.
    if (last_ordinal == 0 && count > 0) return std::unexpected(E::InvalidEntry);

    try {
        std::vector<UserIrMembership> members;
        members.reserve(count);
        std::unordered_set<ManagedIrId, ManagedIrIdHash> seen;
        seen.reserve(count);
        UserIrOrdinal previous = 0;
        const std::uint8_t* entry = p + 28 + n;
        for (std::size_t i = 0; i < count; ++i, entry += k_snapshot_member_bytes) {
            const UserIrOrdinal ordinal = get_u64(entry);
            if (ordinal == 0 || ordinal <= previous || ordinal > last_ordinal) return std::unexpected(E::InvalidEntry);
            ManagedIrId id;
            std::memcpy(id.bytes.data(), entry + 8, id.bytes.size());
            if (!seen.insert(id).second) return std::unexpected(E::InvalidEntry);
            // Entries store no namespace of their own, so each member takes the one from the
            // header.
            members.push_back(UserIrMembership{*ns, ordinal, id});
            previous = ordinal;
        }
        return LogicalIrLibraryParts::assemble(*ns, std::move(members), last_ordinal);
    } catch (const std::bad_alloc&) { return std::unexpected(E::AllocationFailed); }
}

}  // namespace orvel_cab

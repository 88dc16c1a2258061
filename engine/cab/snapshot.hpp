#pragma once

// The catalog snapshot "OLIRLIB": a logical IR library as checksummed
// little-endian bytes, which the managed store keeps in its catalog files.
//
//   0   8   magic "OLIRLIB\0"          16  8   last ordinal, u64
//   8   2   version 1, u16             24  4   member count C, u32 (0..=4096)
//   10  2   reserved 0                 28  N   namespace bytes
//   12  2   namespace length N, u16    28+N    C x (ordinal u64, 32-byte id)
//   14  2   reserved 0                 then    SHA-256 of the domain block
//                                              and every byte before it
// The domain block is the 32-character catalog label and one zero byte.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cab/logical_library.hpp"
#include "platform/sha256.hpp"

namespace orvel_cab {

inline constexpr std::size_t k_snapshot_fixed_bytes = 60;  // header, checksum
inline constexpr std::size_t k_snapshot_member_bytes = 40;
inline constexpr std::size_t k_snapshot_body_limit = 164012;
inline constexpr std::size_t k_snapshot_read_limit = 164029;  // this many bytes or more are refused unread

enum class LogicalIrSnapshotEncodeError : std::uint8_t {
    TooManyEntries = 0,
    TooLarge = 1,
    AllocationFailed = 2,
    InconsistentLibrary = 3,
};
std::string to_string(LogicalIrSnapshotEncodeError error);

enum class LogicalIrSnapshotError : std::uint8_t {
    TooLarge = 0,
    Malformed = 1,
    UnsupportedVersion = 2,
    InvalidNamespace = 3,
    NamespaceMismatch = 4,
    TooManyEntries = 5,
    ChecksumMismatch = 6,
    InvalidEntry = 7,
    AllocationFailed = 8,
};
std::string to_string(LogicalIrSnapshotError error);

std::expected<std::vector<std::uint8_t>, LogicalIrSnapshotEncodeError> encode_logical_ir_library_snapshot(
    const LogicalIrLibrary& library);

std::expected<LogicalIrLibrary, LogicalIrSnapshotError> decode_logical_ir_library_snapshot(
    const IrLibraryNamespace& expected_namespace, std::span<const std::uint8_t> bytes);

// An owned copy of namespace bytes (a valid namespace value), or
// AllocationFailed, which an inline namespace can no longer meet; invalid
// bytes give InvalidNamespace.
std::expected<IrLibraryNamespace, LogicalIrSnapshotError> copy_namespace(std::span<const std::uint8_t> bytes);

// SHA-256 of the domain block followed by bytes.
platform::Sha256Digest snapshot_checksum(std::span<const std::uint8_t> bytes);

}  // namespace orvel_cab

#pragma once

// Cab state envelopes "OLCBSTAT": which cabinet a product state selects (a
// factory cabinet or a user IR of the logical library) and whether the cab
// stage is bypassed, as checksummed little-endian bytes bound to an owner.
// Three generations: version 1 (`CabState`), version 2 (`CabRouteState`) and
// version 3 (`FullCabRouteState`, see full_route_state.hpp). Newer readers
// accept and convert older envelopes; writers write only their own version.
//
//   0   8   magic "OLCBSTAT"             24       8   ordinal, u64 (user IR only)
//   8   2   version, u16                 32       O   owner bytes
//   10  2   bypass, u16 (0 in v1)        32+O     N   namespace bytes
//   12  2   owner length O, u16          32+O+N   32  IR id (user IR only)
//   14  2   namespace length N, u16      64+O+N   32  SHA-256 of the domain
//   16  1   selection code                            block and all bytes before
//   17  7   reserved, zero
// The domain block is the version's label followed by one zero byte.
//
// Pure functions for the control thread; no I/O, no shared state.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cab/logical_library.hpp"
#include "platform/sha256.hpp"

namespace orvel_cab {

inline constexpr std::size_t k_cab_envelope_fixed_bytes = 96;  // O + N + 96 in all
inline constexpr std::size_t k_cab_envelope_max_bytes = 352;

enum class CabStateOwnerError : std::uint8_t { Invalid = 0, AllocationFailed = 1 };
std::string to_string(CabStateOwnerError error);

// True when owner is 8..=128 bytes, "vantrel_" + middle + "_state_v1", and
// the middle is non-empty a-z, 0-9, '_' beginning and ending alphanumeric.
bool valid_owner_form(std::string_view owner) noexcept;

// A product's id and its IR library namespace, a valid pair: the namespace's
// product part ends in "-full" and equals the owner's middle with every '-'
// written as '_'. Held inline: copies never allocate.
class CabStateOwner {
public:
    static constexpr std::size_t k_max_owner_bytes = 128;

    // The pairing rules; AllocationFailed is kept for callers that map codes
    // but cannot occur with inline storage.
    static std::expected<CabStateOwner, CabStateOwnerError> try_new(std::string_view owner,
                                                                    const IrLibraryNamespace& ns) noexcept;
    // try_new with any refusal turned into no owner.
    static std::optional<CabStateOwner> create(std::string_view owner, const IrLibraryNamespace& ns) noexcept;

    std::string_view owner() const noexcept { return {owner_.data(), length_}; }
    const IrLibraryNamespace& library_namespace() const noexcept { return namespace_; }
    bool operator==(const CabStateOwner& other) const noexcept {
        return owner() == other.owner() && namespace_ == other.namespace_;
    }

private:
    CabStateOwner(std::string_view owner, const IrLibraryNamespace& ns) noexcept;
    std::array<char, k_max_owner_bytes> owner_{};
    std::uint8_t length_ = 0;
    IrLibraryNamespace namespace_;
};

// Factory cabinets Lowest..=Highest or a user IR; only valid indexes can be
// held. Version 2 routes use 0..=1, version 3 routes the nine cabinets 1..=9.
template <std::uint8_t Lowest, std::uint8_t Highest>
class CabSelection {
public:
    static constexpr std::optional<CabSelection> factory(std::uint8_t index) noexcept {
        if (index < Lowest || index > Highest) return std::nullopt;
        return CabSelection(index);
    }
    static CabSelection user(const UserIrRecall& recall) noexcept { return CabSelection(recall); }

    bool is_user() const noexcept { return recall_.has_value(); }
    // Meaningful for a factory selection only.
    std::uint8_t factory_index() const noexcept { return index_; }
    const std::optional<UserIrRecall>& user_recall() const noexcept { return recall_; }
    bool operator==(const CabSelection&) const = default;

private:
    constexpr explicit CabSelection(std::uint8_t index) noexcept : index_(index) {}
    explicit CabSelection(const UserIrRecall& recall) noexcept : recall_(recall) {}
    std::uint8_t index_ = 0;
    std::optional<UserIrRecall> recall_;
};

using CabRouteSelection = CabSelection<0, 1>;
using FullCabSelection = CabSelection<1, 9>;

// Version 1: no cabinet, factory cabinet 0 or 1, or a user IR.
class CabState {
public:
    enum class Kind : std::uint8_t { None, Factory, User };

    static CabState none() noexcept { return CabState(); }
    static std::optional<CabState> factory(std::uint8_t index) noexcept;
    static CabState user(const UserIrRecall& recall) noexcept;

    Kind kind() const noexcept { return kind_; }
    std::uint8_t factory_index() const noexcept { return index_; }
    const std::optional<UserIrRecall>& user_recall() const noexcept { return recall_; }
    bool operator==(const CabState&) const = default;

private:
    CabState() = default;
    Kind kind_ = Kind::None;
    std::uint8_t index_ = 0;
    std::optional<UserIrRecall> recall_;
};

struct CabRouteState {
    CabRouteSelection selection;
    bool bypassed = false;
    bool operator==(const CabRouteState&) const = default;
};

struct FullCabRouteState {
    FullCabSelection selection;
    bool bypassed = false;
    bool operator==(const FullCabRouteState&) const = default;
};

enum class CabStateEnvelopeEncodeError : std::uint8_t { NamespaceMismatch = 0, TooLarge = 1, AllocationFailed = 2 };
std::string to_string(CabStateEnvelopeEncodeError error);

enum class CabStateEnvelopeError : std::uint8_t {
    TooLarge = 0,
    Malformed = 1,
    UnsupportedVersion = 2,
    ChecksumMismatch = 3,
    InvalidOwner = 4,
    InvalidNamespace = 5,
    OwnerMismatch = 6,
    InvalidSelection = 7,
    AllocationFailed = 8,
};
std::string to_string(CabStateEnvelopeError error);

std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> encode_cab_state_envelope(
    const CabStateOwner& owner, const CabState& state);
// Version 1 only.
std::expected<CabState, CabStateEnvelopeError> decode_cab_state_envelope(const CabStateOwner& expected,
                                                                         std::span<const std::uint8_t> bytes);

std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> encode_cab_route_state_envelope_v2(
    const CabStateOwner& owner, const CabRouteState& state);
// Versions 2 and 1; version 1 `None` becomes factory 0 bypassed.
std::expected<CabRouteState, CabStateEnvelopeError> decode_cab_route_state_envelope(
    const CabStateOwner& expected, std::span<const std::uint8_t> bytes);

// The owner check of the version 1 and 2 readers.
std::expected<CabStateOwner, CabStateEnvelopeError> decode_embedded_owner(std::span<const std::uint8_t> owner,
                                                                          std::span<const std::uint8_t> ns);

// True when the ordinal is 0 and all 32 id bytes are 0.
bool zero_identity(std::uint64_t ordinal, const std::array<std::uint8_t, 32>& id) noexcept;

// SHA-256 of a version's domain block followed by bytes.
platform::Sha256Digest envelope_checksum(std::span<const std::uint8_t> bytes);              // version 1
platform::Sha256Digest route_state_envelope_checksum(std::span<const std::uint8_t> bytes);  // version 2

}  // namespace orvel_cab

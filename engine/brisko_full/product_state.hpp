#pragma once

// The product's whole user-facing setting: sixteen scalar controls and the
// cabinet route, in two generations (`BriskoFullControlState` with a version 2
// cab route, `BriskoFullControlStateV2` with the nine-cabinet route), their
// resolution against the logical IR library, and the checksummed envelope
// "OLBKSTAT" (versions 1 and 2) that persists them:
//
//   0   8   magic "OLBKSTAT"           20   4   cab envelope length L, u32 (<= 352)
//   8   2   version, u16 (1 or 2)      24   4   total length, u32 (L + 124)
//   10  2   reserved 0                 28   4   reserved 0
//   12  4   state kind, u32 (6)        32   60  15 normalized scalars, f32, by slot
//   16  2   scalar count, u16 (15)     92   L   cab envelope (v1: cab v2, v2: cab v3)
//   18  2   reserved 0                 92+L 32  SHA-256 of the domain block and
//                                               every byte before it
//
// Pure data code for the engine's control thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cab/full_route_state.hpp"
#include "engine/cab/logical_library.hpp"
#include "engine/cab/state_envelope.hpp"
#include "platform/sha256.hpp"

namespace orvel_brisko_full {

// Control ids 0..=16; id 9 names no control.
using BriskoFullScalarControlId = std::uint8_t;

// The sixteen controls in host order (the variant index).
enum class BriskoFullScalarControlKind : std::uint8_t {
    StoredToggle = 0,
    Gate = 1,
    BoostEnabled = 2,
    DriveDb = 3,
    EqLow = 4,
    EqLowMid = 5,
    EqHighMid = 6,
    EqHigh = 7,
    EqContour = 8,
    CabBypass = 9,
    Presence = 10,
    Depth = 11,
    Doubler = 12,
    Echo = 13,
    OutputDb = 14,
    TunerMute = 15,
};

inline constexpr std::size_t k_persisted_scalar_count = 15;
inline constexpr std::size_t k_product_envelope_fixed_bytes = 124;
inline constexpr std::size_t k_product_envelope_max_bytes = 476;
inline constexpr std::uint32_t k_product_state_kind = 6;

struct BriskoFullScalarControlError {
    enum class Kind : std::uint8_t { NoSuchControl = 0, NonFinite = 1, OutOfRange = 2, RequiresExactToggle = 3 };
    Kind kind;
    BriskoFullScalarControlId id = 0;  // all but NoSuchControl
    bool operator==(const BriskoFullScalarControlError&) const = default;
};
std::string to_string(const BriskoFullScalarControlError& error);

// One decoded control: a bool for toggles, the stored value otherwise (dB for
// drive and output, normalized for the rest).
struct BriskoFullScalarControl {
    BriskoFullScalarControlKind kind;
    bool toggle = false;
    float value = 0.0f;
    BriskoFullScalarControlId id = 0;

    static std::expected<BriskoFullScalarControl, BriskoFullScalarControlError> from_normalized(
        BriskoFullScalarControlId id, float normalized) noexcept;
    bool operator==(const BriskoFullScalarControl&) const = default;
};

// Drive: -6..+15 dB, output: -24..+12 dB, both 0 dB at x = 0.5.
float drive_db_from_normalized(float x) noexcept;
float drive_db_to_normalized(float db) noexcept;
float output_db_from_normalized(float x) noexcept;
float output_db_to_normalized(float db) noexcept;

struct BriskoFullControlState {
    orvel_cab::CabRouteState cab_route{*orvel_cab::CabRouteSelection::factory(0), false};
    float gate = 0.0f;
    float drive_db = 0.0f;
    float eq_low = 0.5f;
    float eq_low_mid = 0.5f;
    float eq_high_mid = 0.5f;
    float eq_high = 0.5f;
    float eq_contour = 0.0f;
    float presence = 0.5f;
    float depth = 0.5f;
    float doubler = 0.0f;
    float echo = 0.0f;
    float output_db = 0.0f;
    bool stored_toggle = false;
    bool boost_enabled = false;
    bool tuner_mute = false;

    // The table's defaults; the locked depth and doubler defaults are checked
    // by their amount rules (a refusal is fatal).
    BriskoFullControlState();

    void apply_scalar_control(const BriskoFullScalarControl& control) noexcept;
    // The normalized value of a control (toggles 0.0 or 1.0), none for id 9
    // or an id above 16.
    std::optional<float> normalized_scalar(BriskoFullScalarControlId id) const noexcept;
    BriskoFullControlState with_cab_route_state(const orvel_cab::CabRouteState& route) const noexcept;
    bool operator==(const BriskoFullControlState&) const = default;
};

// `controls.cab_route` is always factory 0 carrying the full route's bypass
// flag; the selection lives only in `full_cab_route`.
struct BriskoFullControlStateV2 {
    BriskoFullControlState controls;
    orvel_cab::FullCabRouteState full_cab_route{*orvel_cab::FullCabSelection::factory(1), false};

    static BriskoFullControlStateV2 from_controls_and_full_cab_route_state(
        const BriskoFullControlState& controls, const orvel_cab::FullCabRouteState& route) noexcept;
    void apply_scalar_control(const BriskoFullScalarControl& control) noexcept;
    std::optional<float> normalized_scalar(BriskoFullScalarControlId id) const noexcept;
    BriskoFullControlStateV2 with_full_cab_route_state(const orvel_cab::FullCabRouteState& route) const noexcept;
    bool operator==(const BriskoFullControlStateV2&) const = default;
};

// The cabinet a resolved route names: a factory index, or a library member.
struct ResolvedCabMember {
    std::optional<orvel_cab::UserIrMembership> user;
    std::uint8_t factory_index = 0;  // without a user member
    bool operator==(const ResolvedCabMember&) const = default;
};

// resolution: 0 factory route; 1..5 the library's recall outcome plus one
// (exact, renumbered, next, last, factory fallback).
template <typename State>
struct ResolvedBriskoFullControlStateOf {
    State state;
    ResolvedCabMember member;
    bool bypassed = false;
    std::uint8_t resolution = 0;
    bool operator==(const ResolvedBriskoFullControlStateOf&) const = default;
};
using ResolvedBriskoFullControlState = ResolvedBriskoFullControlStateOf<BriskoFullControlState>;
using ResolvedBriskoFullControlStateV2 = ResolvedBriskoFullControlStateOf<BriskoFullControlStateV2>;

enum class BriskoFullStateResolveError : std::uint8_t {
    RecallNamespaceMismatch = 0,
    OrdinalReassigned = 1,
    LibraryNamespaceMismatch = 2,
};
std::string to_string(BriskoFullStateResolveError error);

std::expected<ResolvedBriskoFullControlState, BriskoFullStateResolveError> resolve_for_library(
    const BriskoFullControlState& state, const orvel_cab::LogicalIrLibrary& library);
std::expected<ResolvedBriskoFullControlStateV2, BriskoFullStateResolveError> resolve_for_library(
    const BriskoFullControlStateV2& state, const orvel_cab::LogicalIrLibrary& library);

// The scalars of the 15 persisted slots (the route stays at its default), or
// the control id of the first refused slot: -0.0, a toggle other than exactly
// 0.0 or 1.0, or a value its rule refuses.
std::expected<BriskoFullControlState, BriskoFullScalarControlId> decode_persisted_scalars(
    const std::array<float, k_persisted_scalar_count>& slots) noexcept;

// Owner "vantrel_brisko_full_state_v1" with the product's IR namespace.
std::optional<orvel_cab::CabStateOwner> brisko_full_cab_state_owner() noexcept;

platform::Sha256Digest state_envelope_checksum_with_domain(std::string_view label, std::span<const std::uint8_t> bytes);

enum class BriskoFullStateEncodeError : std::uint8_t {
    CabNamespaceMismatch = 0,
    CabTooLarge = 1,
    CabAllocationFailed = 2,
    CabEnvelopeTooLarge = 3,
    AllocationFailed = 4,
};
std::string to_string(BriskoFullStateEncodeError error);

struct BriskoFullStateEnvelopeError {
    enum class Kind : std::uint8_t {
        TooLarge = 0,
        Malformed = 1,
        UnsupportedVersion = 2,
        ChecksumMismatch = 3,
        UnsupportedKind = 4,
        InvalidScalar = 5,
        CabEnvelope = 6,
    };
    Kind kind;
    BriskoFullScalarControlId control_id = 0;                                           // InvalidScalar
    orvel_cab::CabStateEnvelopeError cab = orvel_cab::CabStateEnvelopeError::TooLarge;  // CabEnvelope
    bool operator==(const BriskoFullStateEnvelopeError&) const = default;
};
std::string to_string(const BriskoFullStateEnvelopeError& error);

std::expected<std::vector<std::uint8_t>, BriskoFullStateEncodeError> encode_brisko_full_control_state_envelope_v1(
    const BriskoFullControlState& state);
std::expected<std::vector<std::uint8_t>, BriskoFullStateEncodeError> encode_brisko_full_control_state_envelope_v2(
    const BriskoFullControlStateV2& state);

std::expected<BriskoFullControlState, BriskoFullStateEnvelopeError> decode_brisko_full_control_state_envelope_v1(
    std::span<const std::uint8_t> bytes);
// Versions 2 and 1; the u16 at offset 8 decides before the magic is read.
std::expected<BriskoFullControlStateV2, BriskoFullStateEnvelopeError> decode_brisko_full_control_state_envelope_v2(
    std::span<const std::uint8_t> bytes);

}  // namespace orvel_brisko_full

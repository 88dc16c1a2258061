#pragma once

// Version 3 of the cab state envelope: one of the nine factory cabinets
// (1..=9) or a user IR, and the bypass flag. Its reader accepts versions 2
// and 1 and converts them (factory index i becomes i + 1; a version 1 `None`
// becomes factory 1, bypassed). Layout in state_envelope.hpp.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/cab/state_envelope.hpp"
#include "platform/sha256.hpp"

namespace orvel_cab {

// Checks sizes before the user recall's namespace, unlike versions 1 and 2.
std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> encode_full_cab_route_state_envelope_v3(
    const CabStateOwner& owner, const FullCabRouteState& state);

// Versions 3, 2 and 1.
std::expected<FullCabRouteState, CabStateEnvelopeError> decode_full_cab_route_state_envelope(
    const CabStateOwner& expected, std::span<const std::uint8_t> bytes);

// SHA-256 of the version 3 domain block followed by bytes.
platform::Sha256Digest full_route_state_envelope_checksum(std::span<const std::uint8_t> bytes);

}  // namespace orvel_cab

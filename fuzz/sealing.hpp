#pragma once

// Rewrites the checksums of the engine's state envelopes in place, so a
// resealing fuzz target hands the readers mutated fields under a checksum
// that matches.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/cab/full_route_state.hpp"
#include "engine/cab/state_envelope.hpp"
#include "platform/sha256.hpp"

namespace fuzz_sealing {

inline std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The last 32 bytes become the digest of the rest.
inline void put_digest(std::span<std::uint8_t> bytes, const platform::Sha256Digest& digest) {
    std::memcpy(bytes.data() + bytes.size() - digest.size(), digest.data(), digest.size());
}

// A cab state envelope sealed with the checksum of the version it names
// (1, 2 or 3; any other version is left as it is).
inline void seal_cab_envelope(std::span<std::uint8_t> bytes) {
    if (bytes.size() < 42) return;
    const auto body = bytes.first(bytes.size() - 32);
    switch (u16_at(bytes, 8)) {
        case 1: put_digest(bytes, orvel_cab::envelope_checksum(body)); break;
        case 2: put_digest(bytes, orvel_cab::route_state_envelope_checksum(body)); break;
        case 3: put_digest(bytes, orvel_cab::full_route_state_envelope_checksum(body)); break;
        default: break;
    }
}

}  // namespace fuzz_sealing

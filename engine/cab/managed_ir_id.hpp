#pragma once

// The identity of a user impulse response: the SHA-256 of its WAV file bytes,
// compared as 32 raw bytes and hashed through its first 8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/sha256.hpp"

namespace orvel_cab {

struct ManagedIrId {
    std::array<std::uint8_t, 32> bytes{};

    static ManagedIrId from_digest(const platform::Sha256Digest& digest) noexcept { return ManagedIrId{digest}; }

    bool operator==(const ManagedIrId&) const = default;
};

// "ir-sha256-v1:" followed by 64 lower-case hex digits.
std::string to_string(const ManagedIrId& id);

struct ManagedIrIdHash {
    std::size_t operator()(const ManagedIrId& id) const noexcept {
        std::uint64_t word;
        std::memcpy(&word, id.bytes.data(), sizeof word);
        return static_cast<std::size_t>(word);
    }
};

}  // namespace orvel_cab

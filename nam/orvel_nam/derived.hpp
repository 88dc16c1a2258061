#pragma once

// A sanitized model together with the identity of the source it came from,
// so that both identities can be kept side by side.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "nam/orvel_nam/sanitization.hpp"
#include "platform/sha256.hpp"

namespace orvel_nam {

struct SanitizedNamSnapshot {
    std::string bytes;  // the sanitized model text
    std::uint64_t source_byte_length = 0;
    platform::Sha256Digest source_sha256{};
};

// The SHA-256 of the sanitized bytes.
platform::Sha256Digest derived_sha256(const SanitizedNamSnapshot& snapshot);

std::expected<SanitizedNamSnapshot, NamMetadataSanitizationError> derive_sanitized_model_snapshot(
    std::span<const std::uint8_t> source);

}  // namespace orvel_nam

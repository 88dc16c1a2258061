/*
 * Runs the metadata sanitizer over the source and packs its output with the length and digest of
 * the unsanitized bytes; the output's own digest is computed on request, not stored.
 */
#include "nam/orvel_nam/derived.hpp"

#include <utility>

#include "nam/orvel_nam/intake.hpp"

namespace orvel_nam {

platform::Sha256Digest derived_sha256(const SanitizedNamSnapshot& snapshot) { return platform::sha256(snapshot.bytes); }

std::expected<SanitizedNamSnapshot, NamMetadataSanitizationError> derive_sanitized_model_snapshot(
    std::span<const std::uint8_t> source) {
    auto bytes = sanitize_supported_model_metadata(source);
    if (!bytes) return std::unexpected(bytes.error());
    return SanitizedNamSnapshot{std::move(*bytes), source.size(), sha256_bytes(source)};
}

}  // namespace orvel_nam

#pragma once

// The shared byte work of the three cab state envelope versions: the fixed
// fields, the exact-size writer and the checksum with a version's label.
// Internal to engine/cab.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cab/state_envelope.hpp"
#include "platform/sha256.hpp"

namespace orvel_cab::cab_envelope {

inline constexpr std::uint8_t k_magic[8] = {'O', 'L', 'C', 'B', 'S', 'T', 'A', 'T'};

// The selection as persisted: code, ordinal and IR id.
struct Selection {
    std::uint8_t code = 0;
    std::uint64_t ordinal = 0;
    std::array<std::uint8_t, 32> id{};
};

// The fields of an envelope whose length is at least the fixed 96 bytes and
// whose stated lengths have not been checked yet.
struct Fields {
    std::uint16_t version;
    std::uint16_t bypass;
    std::size_t owner_length;
    std::size_t namespace_length;
    bool reserved_zero;
    Selection selection;
    // Meaningful once the lengths add up to the envelope's length.
    std::span<const std::uint8_t> owner;
    std::span<const std::uint8_t> ns;
};

bool has_magic(std::span<const std::uint8_t> bytes) noexcept;
// The u16 at offset 8; needs at least 10 bytes.
std::uint16_t version_of(std::span<const std::uint8_t> bytes) noexcept;
// Needs at least 96 bytes.
Fields read_fields(std::span<const std::uint8_t> bytes) noexcept;
bool lengths_add_up(const Fields& fields, std::size_t envelope_length) noexcept;

// O <= 65535, N <= 65535 and O + N + 64 <= 320.
bool sizes_fit(const CabStateOwner& owner) noexcept;

// The user selection of a recall under an owner, or NamespaceMismatch.
std::expected<Selection, CabStateEnvelopeEncodeError> user_selection(const CabStateOwner& owner,
                                                                     const UserIrRecall& recall,
                                                                     std::uint8_t code) noexcept;

// Exactly O + N + 96 bytes: the fields, then the checksum with label.
std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> write(std::string_view label,
                                                                            std::uint16_t version, bool bypassed,
                                                                            const CabStateOwner& owner,
                                                                            const Selection& selection);

platform::Sha256Digest checksum(std::string_view label, std::span<const std::uint8_t> bytes);
// The stored digest (the last 32 bytes) against the label's checksum of the rest.
bool checksum_matches(std::string_view label, std::span<const std::uint8_t> bytes);

// The recall a user code names: the owner's namespace, the ordinal and the id.
UserIrRecall recall_of(const CabStateOwner& owner, const Selection& selection) noexcept;

}  // namespace orvel_cab::cab_envelope

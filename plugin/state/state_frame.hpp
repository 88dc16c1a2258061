#pragma once

// The host state frame: the bytes a host stores for the plug-in in a project
// and that preset files embed. Little-endian, no padding:
//
//   "OAST" | version u32 = 1 | plug-in hash u64 | n u32 | n × (id u32, value f64)
//   | custom length u64 | custom bytes | [persisted length u64 | persisted blob]
//
// The persisted section may be missing; the frame ends exactly after the last
// present section and is never longer than 64 MiB.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl_state {

inline constexpr std::uint32_t k_frame_version = 1;
inline constexpr std::size_t k_frame_header_bytes = 20;
inline constexpr std::size_t k_frame_entry_bytes = 12;
inline constexpr std::uint32_t k_max_frame_parameters = 65536;
inline constexpr std::uint64_t k_max_frame_bytes = 0x4000000;  // 64 MiB
inline constexpr std::uint64_t k_max_custom_bytes = 0x4000000;
inline constexpr std::uint64_t k_max_persist_bytes = 0x4000000;
inline constexpr std::uint32_t k_max_persist_entries = 65536;
inline constexpr std::uint32_t k_max_persist_key_bytes = 65536;
inline constexpr std::uint64_t k_max_persist_value_bytes = 0x4000000;

enum class StateFrameErrorKind : std::uint8_t {
    TooLarge = 0,
    Truncated = 1,
    UnknownVersion = 2,
    TooManyParameters = 3,
    CustomTooLarge = 4,
    PersistTooLarge = 5,
    TooManyPersistEntries = 6,
    PersistKeyTooLarge = 7,
    InvalidPersist = 8,
    TrailingBytes = 9,
    InvalidPreset = 10,
};

struct StateFrameError {
    StateFrameErrorKind kind;
    std::uint32_t version = 0;  // the version found, for UnknownVersion only

    bool operator==(const StateFrameError&) const = default;
};

// The variant's name alone ("TrailingBytes").
std::string_view name(StateFrameErrorKind kind) noexcept;
// "TrailingBytes", "UnknownVersion(2)".
std::string to_string(const StateFrameError& error);

struct ParamValue {
    std::uint32_t id;
    double value;

    bool operator==(const ParamValue&) const = default;
};

// What a frame hands to the parameter record.
struct Recall {
    std::vector<ParamValue> values;
    std::optional<std::vector<std::uint8_t>> custom;  // absent when its length is 0
    std::vector<std::uint8_t> persist;                // empty when missing

    bool operator==(const Recall&) const = default;
};

enum class FrameOwner { NotAFrame, OtherPlugin, ThisPlugin };

// Builds a frame. Refuses, with the error the check would report, anything the
// check would not accept: more than 65536 entries, oversized custom state, an
// invalid persisted blob, or a frame over 64 MiB.
std::expected<std::vector<std::uint8_t>, StateFrameError> write_state_frame(std::uint64_t plugin_hash,
                                                                            std::span<const ParamValue> values,
                                                                            std::span<const std::uint8_t> custom,
                                                                            std::span<const std::uint8_t> persist);

// The bounded check, first failing step decides: size, magic, version, entry
// count, custom section, persisted section, then whose frame it is.
std::expected<FrameOwner, StateFrameError> check_state_frame(std::span<const std::uint8_t> bytes,
                                                             std::uint64_t expected_hash) noexcept;

// The persisted-data blob: u32 count, then per entry a u32 key length, a UTF-8
// key, a u32 value length and the value bytes. Empty is valid.
std::expected<void, StateFrameError> check_persist_blob(std::span<const std::uint8_t> bytes) noexcept;

// The recall carried by a frame of this plug-in; none for anything the check
// does not accept as this plug-in's frame.
std::optional<Recall> read_state_frame(std::span<const std::uint8_t> bytes, std::uint64_t expected_hash);

}  // namespace quorl_state

/*
 * Converts between a recall and the byte frame that stores it, least significant byte first.
 * check_state_frame walks the sections in order and proves that each length fits before the next
 * section is read; read_state_frame runs that check first and then decodes along the same offsets.
 * write_state_frame tests the same limits before it emits a byte. The functions share no state,
 * and check_persist_blob serves both the reading and the writing side.
 */
#include "plugin/state/state_frame.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"
#include "platform/utf8.hpp"

namespace quorl_state {
namespace {

constexpr std::uint8_t k_magic[4] = {'O', 'A', 'S', 'T'};

// Each byte is widened to 32 bits before the shift, so a top byte of 0x80 or more never shifts
// into the sign bit of an int. There is no bounds check: the caller must know that four bytes
// exist from `at` on. The bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint64_t read_u64(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint64_t>(read_u32(bytes, at)) | static_cast<std::uint64_t>(read_u32(bytes, at + 4)) << 32;
}

// The cast keeps the low 8 bits of each shifted value, so 513 goes out as 01 02 00 00 whatever the
// byte order of the machine.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

StateFrameError error(StateFrameErrorKind kind) noexcept { return StateFrameError{kind}; }

}  // namespace

std::string_view name(StateFrameErrorKind kind) noexcept {
    switch (kind) {
        case StateFrameErrorKind::TooLarge: return "TooLarge";
        case StateFrameErrorKind::Truncated: return "Truncated";
        case StateFrameErrorKind::UnknownVersion: return "UnknownVersion";
        case StateFrameErrorKind::TooManyParameters: return "TooManyParameters";
        case StateFrameErrorKind::CustomTooLarge: return "CustomTooLarge";
        case StateFrameErrorKind::PersistTooLarge: return "PersistTooLarge";
        case StateFrameErrorKind::TooManyPersistEntries: return "TooManyPersistEntries";
        case StateFrameErrorKind::PersistKeyTooLarge: return "PersistKeyTooLarge";
        case StateFrameErrorKind::InvalidPersist: return "InvalidPersist";
        case StateFrameErrorKind::TrailingBytes: return "TrailingBytes";
        case StateFrameErrorKind::InvalidPreset: return "InvalidPreset";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "Unknown";
}

std::string to_string(const StateFrameError& error) {
    if (error.kind == StateFrameErrorKind::UnknownVersion) {
        return platform::text_single(name(error.kind), platform::to_text(error.version));
    }
    return std::string(name(error.kind));
}

std::expected<void, StateFrameError> check_persist_blob(std::span<const std::uint8_t> bytes) noexcept {
    using K = StateFrameErrorKind;
    if (bytes.size() > k_max_persist_bytes) return std::unexpected(error(K::PersistTooLarge));
    // No bytes at all is a blob without entries; one to three bytes cannot hold the count and are
    // refused.
    if (bytes.empty()) return {};
    if (bytes.size() < 4) return std::unexpected(error(K::InvalidPersist));
    const std::uint32_t count = read_u32(bytes, 0);
    if (count > k_max_persist_entries) return std::unexpected(error(K::TooManyPersistEntries));
    // `at` never passes bytes.size(), because each advance follows a test against the bytes that
    // remain, so the subtractions below cannot wrap. One entry with the key "a" and a two-byte
    // value takes 4 + 4 + 1 + 4 + 2 = 15 bytes.
    std::size_t at = 4;
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        if (bytes.size() - at < 4) return std::unexpected(error(K::InvalidPersist));
        const std::uint32_t key_length = read_u32(bytes, at);
        at += 4;
        if (key_length > k_max_persist_key_bytes) return std::unexpected(error(K::PersistKeyTooLarge));
        if (bytes.size() - at < key_length) return std::unexpected(error(K::InvalidPersist));
        if (!platform::is_valid_utf8(bytes.subspan(at, key_length))) return std::unexpected(error(K::InvalidPersist));
        at += key_length;
        if (bytes.size() - at < 4) return std::unexpected(error(K::InvalidPersist));
        const std::uint32_t value_length = read_u32(bytes, at);
        at += 4;
        // A value over its limit is reported as InvalidPersist, while a key over its limit has a
        // kind of its own.
        if (value_length > k_max_persist_value_bytes || bytes.size() - at < value_length) {
            return std::unexpected(error(K::InvalidPersist));
        }
        at += value_length;
    }
    // The entries must use up the blob: a count of 0 in a 6-byte blob leaves `at` at 4 and gives
    // TrailingBytes.
    if (at != bytes.size()) return std::unexpected(error(K::TrailingBytes));
    return {};
}

std::expected<FrameOwner, StateFrameError> check_state_frame(std::span<const std::uint8_t> bytes,
                                                             std::uint64_t expected_hash) noexcept {
    using K = StateFrameErrorKind;
    const std::size_t size = bytes.size();
    if (size > k_max_frame_bytes) return std::unexpected(error(K::TooLarge));
    // Input that is too short for the magic, or starts differently, is foreign and not an error.
    // The size test comes first so that memcmp stays inside the span.
    if (size < 4 || std::memcmp(bytes.data(), k_magic, 4) != 0) return FrameOwner::NotAFrame;
    if (size < 8) return std::unexpected(error(K::Truncated));
    // The version is tested before the full header length, so an 8-byte frame of version 2 reports
    // UnknownVersion and not Truncated.
    const std::uint32_t version = read_u32(bytes, 4);
    if (version != k_frame_version) return std::unexpected(StateFrameError{K::UnknownVersion, version});
    if (size < k_frame_header_bytes) return std::unexpected(error(K::Truncated));
    const std::uint32_t n = read_u32(bytes, 16);
    if (n > k_max_frame_parameters) return std::unexpected(error(K::TooManyParameters));
    // n is at most 65536 here, so the product is at most 12 * 65536 = 786432 and cannot overflow.
    // With n = 2 the custom length sits at 20 + 24 = 44, and the frame needs at least 52 bytes.
    const std::size_t custom_length_at = k_frame_header_bytes + k_frame_entry_bytes * n;
    if (size < custom_length_at + 8) return std::unexpected(error(K::Truncated));
    const std::uint64_t custom_length = read_u64(bytes, custom_length_at);
    // Capping the length before the cast and the addition keeps custom_end from wrapping, even
    // where size_t has 32 bits.
    if (custom_length > k_max_custom_bytes) return std::unexpected(error(K::CustomTooLarge));
    const std::size_t custom_end = custom_length_at + 8 + static_cast<std::size_t>(custom_length);
    if (size < custom_end) return std::unexpected(error(K::Truncated));
    const std::size_t rest = size - custom_end;
    // Nothing after the custom section means that the persisted section was left out. Otherwise
    // the rest must be 8 length bytes and exactly the blob: with rest = 20 a length of 12 goes on
    // to the blob check, 13 is Truncated and 11 is TrailingBytes.
    if (rest > 0) {
        if (rest < 8) return std::unexpected(error(K::Truncated));
        const std::uint64_t persist_length = read_u64(bytes, custom_end);
        if (persist_length > k_max_persist_bytes) return std::unexpected(error(K::PersistTooLarge));
        if (rest - 8 < persist_length) return std::unexpected(error(K::Truncated));
        if (rest - 8 > persist_length) return std::unexpected(error(K::TrailingBytes));
        auto blob = check_persist_blob(bytes.subspan(custom_end + 8));
        if (!blob) return std::unexpected(blob.error());
    }
    // The hash is compared last, so a damaged frame of another plug-in reports its damage and not
    // OtherPlugin.
    return read_u64(bytes, 8) == expected_hash ? FrameOwner::ThisPlugin : FrameOwner::OtherPlugin;
}

std::optional<Recall> read_state_frame(std::span<const std::uint8_t> bytes, std::uint64_t expected_hash) {
    auto owner = check_state_frame(bytes, expected_hash);
    if (!owner || *owner != FrameOwner::ThisPlugin) return std::nullopt;
    // From here every length is known to fit; a short read would be a bug in the check.
    auto need = [&](std::size_t at, std::size_t length) {
        if (at > bytes.size() || bytes.size() - at < length) {
            platform::fatal("checked state frame holds its sections", platform::to_text(at));
        }
    };
    Recall recall;
    const std::uint32_t n = read_u32(bytes, 16);
    // Never reserve more entries than the bytes can hold.
    recall.values.reserve(std::min<std::size_t>(n, (bytes.size() - k_frame_header_bytes) / k_frame_entry_bytes));
    std::size_t at = k_frame_header_bytes;
    for (std::uint32_t i = 0; i < n; ++i) {
        need(at, k_frame_entry_bytes);
        const std::uint32_t id = read_u32(bytes, at);
        // The eight bytes become the double bit for bit, so -0.0 or a NaN comes back as it was
        // written.
        const double value = std::bit_cast<double>(read_u64(bytes, at + 4));
        recall.values.push_back(ParamValue{id, value});
        at += k_frame_entry_bytes;
    }
    need(at, 8);
    const std::size_t custom_length = static_cast<std::size_t>(read_u64(bytes, at));
    at += 8;
    need(at, custom_length);
    if (custom_length > 0) recall.custom.emplace(bytes.begin() + at, bytes.begin() + at + custom_length);
    at += custom_length;
    if (at < bytes.size()) {
        need(at, 8);
        const std::size_t persist_length = static_cast<std::size_t>(read_u64(bytes, at));
        at += 8;
        need(at, persist_length);
        recall.persist.assign(bytes.begin() + at, bytes.begin() + at + persist_length);
    }
    return recall;
}

std::expected<std::vector<std::uint8_t>, StateFrameError> write_state_frame(std::uint64_t plugin_hash,
                                                                            std::span<const ParamValue> values,
                                                                            std::span<const std::uint8_t> custom,
                                                                            std::span<const std::uint8_t> persist) {
    using K = StateFrameErrorKind;
    if (values.size() > k_max_frame_parameters) return std::unexpected(error(K::TooManyParameters));
    if (custom.size() > k_max_custom_bytes) return std::unexpected(error(K::CustomTooLarge));
    auto blob = check_persist_blob(persist);
    if (!blob) return std::unexpected(blob.error());
    // One value with no custom state and no blob takes 20 + 12 + 8 + 8 = 48 bytes. Parts that pass
    // their own limits can still break the frame's: custom state of exactly 64 MiB fails here,
    // because the header and the lengths come on top.
    const std::uint64_t total =
        k_frame_header_bytes + k_frame_entry_bytes * values.size() + 8 + custom.size() + 8 + persist.size();
    if (total > k_max_frame_bytes) return std::unexpected(error(K::TooLarge));

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    out.insert(out.end(), std::begin(k_magic), std::end(k_magic));
    put_u32(out, k_frame_version);
    put_u64(out, plugin_hash);
    put_u32(out, static_cast<std::uint32_t>(values.size()));
    for (const ParamValue& entry : values) {
        put_u32(out, entry.id);
        put_u64(out, std::bit_cast<std::uint64_t>(entry.value));
    }
    put_u64(out, custom.size());
    out.insert(out.end(), custom.begin(), custom.end());
    // The persisted length is written even for an empty blob, although the check accepts a frame
    // without it. The shortest frame written is therefore 20 + 8 + 8 = 36 bytes.
    put_u64(out, persist.size());
    out.insert(out.end(), persist.begin(), persist.end());
    return out;
}

}  // namespace quorl_state

/*
 * Turns preset files into structs and back, and builds the names and URIs that identify presets.
 * Checking and parsing both begin with checked_header, after which the state length can be read at
 * 12 + m and the state at 20 + m, m being the metadata length. check_preset is the strict reader:
 * it refuses trailing bytes and checks the state as a frame. parse_preset does neither, so a
 * caller that needs those guarantees runs check_preset on the same bytes first. write_preset emits
 * the same layout, and preset_uri relies on safe_name to keep its parts separable.
 */
#include "plugin/state/preset_file.hpp"

#include <cstring>

#include "platform/utf8.hpp"

namespace quorl_state {
namespace {

constexpr std::uint8_t k_preset_magic[4] = {'T', 'R', 'P', 'S'};

// Does no bounds check: the caller must know that four bytes exist at `at`. Assembling byte by
// byte makes the result independent of the machine's byte order and alignment; 01 02 00 00 reads
// as 513.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint64_t>(read_u32(b, at)) | static_cast<std::uint64_t>(read_u32(b, at + 4)) << 32;
}

// The header up to the state length: the metadata length, or none.
std::optional<std::uint32_t> checked_header(std::span<const std::uint8_t> bytes) noexcept {
    // The twelve bytes are the magic, version and metadata length, so they must be present before
    // anything is compared or read.
    if (bytes.size() < 12 || bytes.size() > k_max_preset_bytes) return std::nullopt;
    if (std::memcmp(bytes.data(), k_preset_magic, 4) != 0 || read_u32(bytes, 4) != k_preset_version) {
        return std::nullopt;
    }
    const std::uint32_t m = read_u32(bytes, 8);
    // Proves that the metadata lies inside the file before subspan(12, m) is taken, which would be
    // undefined otherwise.
    if (m > k_max_preset_metadata_bytes || bytes.size() < 12 + std::size_t{m}) return std::nullopt;
    if (!platform::is_valid_utf8(bytes.subspan(12, m))) return std::nullopt;
    // Makes room for the eight-byte state length, so callers can read it without another test.
    // With m = 5 the metadata ends at byte 17 and the file needs at least 25 bytes.
    if (bytes.size() < 20 + std::size_t{m}) return std::nullopt;
    return m;
}

StateFrameError error(StateFrameErrorKind kind) noexcept { return StateFrameError{kind}; }

// One UTF-8 sequence starting at `at`: its code point and length. Bytes that
// do not start a valid sequence count as themselves, one byte long.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte only suggests a length. A stray continuation byte (0x80 to 0xBF) gets length 1
    // here and then fails the validity check below.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The remaining length is tested first so that the validity check never reads past the end of
    // the text.
    if (length > text.size() - at ||
        !platform::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text.data() + at), length})) {
        // ASCII bytes are always valid, so the lead is at least 0x80 here and the result lies in
        // 0xDC80..0xDCFF. Those are surrogates, which valid UTF-8 cannot encode, so they cannot be
        // confused with a real character.
        return {static_cast<char32_t>(0xDC00 + lead), 1};  // not a character: never forbidden, never white space
    }
    // The shifted mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three
    // or four bytes. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return {cp, length};
}

bool forbidden_in_names(char32_t c) noexcept {
    if (c < 32 || (c >= 127 && c <= 159)) return true;
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|': return true;
        default: return false;
    }
}

// Unicode's white space characters, spelled out so that trimming does not depend on the process
// locale.
bool white_space(char32_t c) noexcept {
    return c == U' ' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Low byte first, the inverse of read_u32.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int s = 0; s < 64; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

std::expected<void, StateFrameError> check_preset(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t expected_hash) noexcept {
    const auto m = checked_header(bytes);
    if (!m) return std::unexpected(error(StateFrameErrorKind::InvalidPreset));
    const std::uint64_t s = read_u64(bytes, 12 + *m);
    // Tested before the comparison with the real size, so an absurd length is reported as TooLarge
    // rather than as a short file.
    if (s > k_max_preset_state_bytes) return std::unexpected(error(StateFrameErrorKind::TooLarge));
    // Cannot wrap below zero, because checked_header has ensured at least 20 + m bytes. With 100
    // bytes left, s = 101 is InvalidPreset and s = 99 is TrailingBytes.
    const std::size_t rest = bytes.size() - (20 + *m);
    if (rest < s) return std::unexpected(error(StateFrameErrorKind::InvalidPreset));
    if (rest > s) return std::unexpected(error(StateFrameErrorKind::TrailingBytes));
    // Only an error is passed on. The owner that the frame check reports is dropped, so a caller
    // that cares about it must ask again, as take_file does.
    auto frame = check_state_frame(bytes.subspan(20 + *m), expected_hash);
    if (!frame) return std::unexpected(frame.error());
    return {};
}

std::optional<PresetFile> parse_preset(std::span<const std::uint8_t> bytes) {
    const auto m = checked_header(bytes);
    if (!m) return std::nullopt;
    const std::uint64_t s = read_u64(bytes, 12 + *m);
    // Compared by subtraction because adding a 64-bit s from the file to an offset could overflow.
    // Once this passes, s also fits in size_t for the cast below.
    if (bytes.size() - (20 + *m) < s) return std::nullopt;
    PresetFile file;
    file.metadata = parse_preset_metadata({reinterpret_cast<const char*>(bytes.data() + 12), *m});
    const auto state = bytes.subspan(20 + *m, static_cast<std::size_t>(s));
    // The state is copied, as are the metadata strings, so the result does not depend on the input
    // bytes staying alive.
    file.state.assign(state.begin(), state.end());
    return file;
}

PresetMetadata parse_preset_metadata(std::string_view text) {
    PresetMetadata out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_lf = end != std::string_view::npos;
        if (!has_lf) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Only a CR that precedes an LF belongs to the line ending; a last line without an LF
        // keeps its CR as part of the value.
        if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = has_lf ? end + 1 : text.size();
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "uuid")
            out.uuid = value;
        else if (key == "name")
            out.name = value;
        else if (key == "category")
            out.category = value;
        else if (key == "author")
            out.author = value;
        else if (key == "comment")
            out.comment = value;
        else if (key == "default")
            out.is_default = value == "1";
        else if (key == "tags") {
            // A later tags line replaces the earlier list instead of adding to it.
            out.tags.clear();
            std::size_t piece = 0;
            // The last piece sets `piece` to size + 1, which ends the loop. For "a,,b" the pieces
            // start at 0, 2 and 3, the one at 2 is empty and dropped, and `piece` becomes 5 with a
            // size of 4.
            while (piece <= value.size()) {
                std::size_t comma = value.find(',', piece);
                if (comma == std::string_view::npos) comma = value.size();
                if (comma > piece) out.tags.emplace_back(value.substr(piece, comma - piece));
                piece = comma + 1;
            }
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, StateFrameError> write_preset(const PresetMetadata& metadata,
                                                                       std::span<const std::uint8_t> state) {
    std::string text;
    // Removing line breaks keeps a value from starting a line of its own: "x\nname=y" is written
    // as "xname=y". The emptiness test comes after the removal, so a value made only of line
    // breaks writes no line.
    auto line = [&](std::string_view key, std::string_view value) {
        std::string clean;
        for (char c : value) {
            if (c != '\r' && c != '\n') clean += c;
        }
        if (clean.empty()) return;
        text.append(key).append("=").append(clean).append("\n");
    };
    line("uuid", metadata.uuid);
    line("name", metadata.name);
    line("category", metadata.category);
    line("author", metadata.author);
    line("comment", metadata.comment);
    std::string tags;
    for (const auto& tag : metadata.tags) {
        if (!tags.empty()) tags += ',';
        tags += tag;
    }
    line("tags", tags);
    if (metadata.is_default) line("default", "1");
    // Measured on the finished text, so keys, "=" and line ends count towards the limit. It also
    // keeps the length within the 32-bit field written below.
    if (text.size() > k_max_preset_metadata_bytes ||
        !platform::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
        return std::unexpected(error(StateFrameErrorKind::InvalidPreset));
    }
    if (state.size() > k_max_preset_state_bytes) return std::unexpected(error(StateFrameErrorKind::TooLarge));
    std::vector<std::uint8_t> out(k_preset_magic, k_preset_magic + 4);
    put_u32(out, k_preset_version);
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    put_u64(out, state.size());
    out.insert(out.end(), state.begin(), state.end());
    return out;
}

// Works in two passes: replace runs of forbidden characters, then trim both ends. Trimming second
// also removes a "-" that the first pass put at an end. The result is empty when nothing but
// trimmable characters remains.
std::string safe_name(std::string_view name) {
    std::string replaced;
    bool in_run = false;
    for (std::size_t at = 0; at < name.size();) {
        const auto [cp, length] = decode(name, at);
        if (forbidden_in_names(cp)) {
            // One "-" stands for a whole run, so "a/:b" becomes "a-b". A "-" already in the name
            // is an ordinary character and ends a run, so "a-/b" becomes "a--b".
            if (!in_run) replaced += '-';
            in_run = true;
        } else {
            replaced.append(name.substr(at, length));
            in_run = false;
        }
        at += length;
    }
    // Trim white space, "-" and "." from both ends, a whole character at a time.
    auto trimmable = [](char32_t c) { return c == U'-' || c == U'.' || white_space(c); };
    std::size_t begin = 0;
    while (begin < replaced.size()) {
        const auto [cp, length] = decode(replaced, begin);
        if (!trimmable(cp)) break;
        begin += length;
    }
    std::size_t end = begin;
    // Walks forward because decode works only from the start of a character. `end` moves past each
    // character worth keeping, so whatever follows the last one is cut: " AB. " has begin 1 and
    // end 3, leaving "AB".
    for (std::size_t at = begin; at < replaced.size();) {
        const auto [cp, length] = decode(replaced, at);
        at += length;
        if (!trimmable(cp)) end = at;
    }
    return replaced.substr(begin, end - begin);
}

std::string preset_uri(std::string_view vendor, std::string_view product, std::string_view uuid) {
    std::string uri(k_preset_uri_prefix);
    // safe_name replaces "/", so vendor and product each stay a single part. The uuid is appended
    // as it is, and read_preset_uri accepts the result only if the uuid is non-empty and holds no
    // "/".
    uri += safe_name(vendor);
    uri += '/';
    uri += safe_name(product);
    uri += '/';
    uri += uuid;
    return uri;
}

std::optional<PresetUri> read_preset_uri(std::string_view uri) {
    if (!uri.starts_with(k_preset_uri_prefix)) return std::nullopt;
    std::string_view rest = uri.substr(k_preset_uri_prefix.size());
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t slash = rest.find('/');
        // With no slash left, substr takes the whole remainder, so the last part is stored before
        // the loop ends. A trailing slash therefore yields an empty fourth part and the URI is
        // refused.
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    for (auto part : parts) {
        if (part.empty()) return std::nullopt;
    }
    return PresetUri{std::string(parts[0]), std::string(parts[1]), std::string(parts[2])};
}

}  // namespace quorl_state

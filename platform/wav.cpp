/*
 * Reads WAV data from a borrowed byte span. open() walks the chunks, has parse_fmt() check the
 * format, and stops at the data chunk, keeping its bytes and a WavFormat in the reader. The sample
 * getters then turn an index into a byte position through sample_bytes(), which does the bounds
 * check. They rely on the widths parse_fmt() lets through, so a new width needs changes in both
 * places.
 */
#include "platform/wav.hpp"

#include <cstring>

namespace platform {

namespace {

using Kind = WavReadError::Kind;

constexpr std::uint16_t k_tag_pcm = 1;
constexpr std::uint16_t k_tag_float = 3;
constexpr std::uint16_t k_tag_extensible = 0xFFFE;
// The sub-format GUIDs of the extensible header are the format tag followed
// by these 14 bytes.
constexpr std::uint8_t k_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The error keeps only a view of the detail, so pass text that outlives it, such as a literal.
std::unexpected<WavReadError> invalid(std::string_view detail) noexcept {
    return std::unexpected(WavReadError{Kind::Invalid, detail});
}
std::unexpected<WavReadError> unsupported(std::string_view detail) noexcept {
    return std::unexpected(WavReadError{Kind::UnsupportedFormat, detail});
}

// Built byte by byte, so the little-endian fields read the same on any host and need no alignment.
std::uint16_t u16_at(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32_at(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
// The array type admits only four-character ids plus their NUL; the caller makes sure four bytes
// are present.
bool id_is(const std::uint8_t* p, const char (&id)[5]) noexcept { return std::memcmp(p, id, 4) == 0; }

struct FmtChunk {
    std::uint16_t channels;
    std::uint32_t sample_rate_hz;
    std::uint16_t bits;
    WavSampleKind kind;
};

std::expected<FmtChunk, WavReadError> parse_fmt(std::span<const std::uint8_t> body) noexcept {
    if (body.size() < 16) return invalid("fmt chunk shorter than 16 bytes");
    if (body.size() != 16 && body.size() != 18 && body.size() != 40) {
        return unsupported("fmt chunk size other than 16, 18 or 40");
    }
    const std::uint8_t* p = body.data();
    std::uint16_t tag = u16_at(p);
    // The kind is provisional until the tag is settled below, since an extensible header names its
    // real tag in the GUID.
    FmtChunk fmt{u16_at(p + 2), u32_at(p + 4), u16_at(p + 14), WavSampleKind::Integer};
    const std::uint16_t block_align = u16_at(p + 12);
    if (tag == k_tag_extensible) {
        if (body.size() != 40) return invalid("extensible format without its 40-byte fmt chunk");
        const std::uint16_t valid_bits = u16_at(p + 18);
        const std::uint8_t* guid = p + 24;
        if (std::memcmp(guid + 2, k_guid_tail, sizeof k_guid_tail) != 0) return unsupported("sub-format GUID");
        tag = u16_at(guid);
        if (tag != k_tag_pcm && tag != k_tag_float) return unsupported("sub-format GUID");
        if (valid_bits != fmt.bits) return unsupported("valid bits differ from container bits");
    } else if (tag != k_tag_pcm && tag != k_tag_float) {
        return unsupported("format tag");
    }
    fmt.kind = tag == k_tag_float ? WavSampleKind::Float : WavSampleKind::Integer;
    if (fmt.channels == 0) return invalid("no channels");
    if (fmt.bits == 0 || fmt.bits % 8 != 0) return unsupported("sample width not a whole number of bytes");
    // Integer widths left here are 8, 16, 24 and 32, as whole bytes were required above.
    const bool handled = fmt.kind == WavSampleKind::Integer ? fmt.bits <= 32 : (fmt.bits == 32 || fmt.bits == 64);
    if (!handled) return unsupported("sample width");
    // Stereo 24-bit needs a block align of 2 x 3 = 6. Samples are later located by width alone,
    // which holds only when frames have no padding.
    if (std::uint32_t{block_align} != std::uint32_t{fmt.channels} * (fmt.bits / 8u)) {
        return invalid("block align differs from channels x bytes per sample");
    }
    return fmt;
}

}  // namespace

std::string to_string(const WavReadError& error) {
    std::string out = error.kind == Kind::Invalid ? "Invalid" : "UnsupportedFormat";
    out += '(';
    out += error.detail;
    out += ')';
    return out;
}

std::expected<WavReader, WavReadError> WavReader::open(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < 12 || !id_is(bytes.data(), "RIFF") || !id_is(bytes.data() + 8, "WAVE")) {
        return invalid("not a RIFF/WAVE file");
    }
    std::optional<FmtChunk> fmt;
    std::size_t at = 12;
    while (true) {
        // at never passes bytes.size(), because each skipped chunk was checked to fit, so this
        // subtraction cannot wrap.
        if (bytes.size() - at < 8) return invalid(fmt ? "no data chunk" : "no fmt chunk");
        const std::uint8_t* header = bytes.data() + at;
        const std::uint32_t size = u32_at(header + 4);
        const std::size_t body_at = at + 8;
        const std::size_t present = bytes.size() - body_at;
        // Handled before the size check below, so a data chunk cut short by the end of the file
        // still opens.
        if (id_is(header, "data")) {
            if (!fmt) return invalid("data chunk before fmt chunk");
            const std::uint32_t bytes_per_sample = fmt->bits / 8u;
            // parse_fmt() refused a width of zero, so the division is defined.
            if (size % bytes_per_sample != 0) return invalid("data size not a whole number of samples");
            const std::size_t available = size < present ? size : present;
            // The count comes from the declared size, not from what is present. With 16-bit
            // samples, 100 bytes declared and 60 present, declared_samples is 50 but only indexes
            // 0 to 29 can be read.
            const WavFormat format{fmt->channels, fmt->sample_rate_hz, fmt->bits, fmt->kind, size / bytes_per_sample};
            return WavReader(bytes.subspan(body_at, available), format);
        }
        if (size > present) return invalid("chunk larger than the file");
        if (id_is(header, "fmt ")) {
            if (fmt) return invalid("second fmt chunk");
            const auto parsed = parse_fmt(bytes.subspan(body_at, size));
            if (!parsed) return std::unexpected(parsed.error());
            fmt = *parsed;
        }
        at = body_at + size;
        // A 3-byte body starting at 20 ends at 23, and the next header is at 24. A file may end
        // without the pad byte.
        if (size % 2 == 1 && at < bytes.size()) ++at;  // pad byte
    }
}

const std::uint8_t* WavReader::sample_bytes(std::uint64_t index) const noexcept {
    const std::uint64_t width = format_.bits_per_sample / 8u;
    // The division rounds down, so a sample with only some of its bytes present counts as missing.
    // Checking first also keeps index * width from overflowing.
    if (index >= format_.declared_samples || index >= data_.size() / width) return nullptr;
    return data_.data() + index * width;
}

std::optional<std::int32_t> WavReader::integer_sample(std::uint64_t index) const noexcept {
    if (format_.kind != WavSampleKind::Integer) return std::nullopt;
    const std::uint8_t* p = sample_bytes(index);
    if (p == nullptr) return std::nullopt;
    switch (format_.bits_per_sample) {
        // Maps 0 to -128, 128 to 0 and 255 to 127.
        case 8: return static_cast<std::int32_t>(p[0]) - 128;
        case 16: return static_cast<std::int16_t>(u16_at(p));
        case 24: {
            const std::uint32_t raw = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
            // Moves the 24-bit sign into bit 31, then shifts back arithmetically: FF FF FF becomes
            // 0xFFFFFF00 and then -1.
            return static_cast<std::int32_t>(raw << 8) >> 8;
        }
        // Only 32-bit samples get here.
        default: return static_cast<std::int32_t>(u32_at(p));
    }
}

// Returns the stored bits without converting them to a float, so NaN patterns and signed zeros
// stay exact.
std::optional<std::uint32_t> WavReader::float32_bits(std::uint64_t index) const noexcept {
    if (format_.kind != WavSampleKind::Float || format_.bits_per_sample != 32) return std::nullopt;
    const std::uint8_t* p = sample_bytes(index);
    if (p == nullptr) return std::nullopt;
    return u32_at(p);
}

}  // namespace platform

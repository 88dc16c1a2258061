#pragma once

// A small WAV writer for tests: any header field can be set wrong on purpose,
// chunks can be added before "data", and the data size can be declared apart
// from the bytes that follow.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wav_testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A chunk with its pad byte after an odd-sized body.
inline Bytes chunk(const std::string& id, const Bytes& body, std::optional<std::uint32_t> declared_size = {}) {
    Bytes out(id.begin(), id.end());
    put_u32(out, declared_size.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) out.push_back(0);
    return out;
}

struct Format {
    std::uint16_t tag = 1;  // 1 PCM, 3 float, 6 A-law, 0xFFFE extensible
    std::uint16_t channels = 1;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 24;
    std::uint16_t fmt_size = 16;                             // 16, 18 or 40
    std::optional<std::uint16_t> valid_bits = std::nullopt;  // extensible; default: bits
    std::uint16_t sub_format = 1;                            // extensible GUID's leading code
    std::optional<std::uint16_t> block_align = std::nullopt;
};

inline Bytes fmt_body(const Format& f) {
    Bytes b;
    put_u16(b, f.tag);
    put_u16(b, f.channels);
    put_u32(b, f.rate);
    const std::uint16_t align = f.block_align.value_or(static_cast<std::uint16_t>(f.channels * (f.bits / 8)));
    put_u32(b, f.rate * align);
    put_u16(b, align);
    put_u16(b, f.bits);
    if (f.fmt_size >= 18) put_u16(b, static_cast<std::uint16_t>(f.fmt_size == 40 ? 22 : 0));
    if (f.fmt_size == 40) {
        put_u16(b, f.valid_bits.value_or(f.bits));
        put_u32(b, f.channels == 2 ? 3u : 4u);
        put_u16(b, f.sub_format);
        const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), tail, tail + 14);
    }
    return b;
}

inline Bytes riff(const std::vector<Bytes>& chunks) {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out = {'R', 'I', 'F', 'F'};
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A whole file: "fmt ", any extra chunks, then "data".
inline Bytes wav(const Format& f, const Bytes& data, const std::vector<Bytes>& before_data = {},
                 std::optional<std::uint32_t> declared_data_size = {}) {
    std::vector<Bytes> chunks = {chunk("fmt ", fmt_body(f))};
    chunks.insert(chunks.end(), before_data.begin(), before_data.end());
    chunks.push_back(chunk("data", data, declared_data_size));
    return riff(chunks);
}

inline Bytes pcm(const std::vector<std::int32_t>& samples, int bytes_per_sample) {
    Bytes b;
    for (std::int32_t s : samples) {
        const auto u = static_cast<std::uint32_t>(s);
        for (int i = 0; i < bytes_per_sample; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return b;
}

inline Bytes float32(const std::vector<float>& samples) {
    Bytes b;
    for (float s : samples) put_u32(b, std::bit_cast<std::uint32_t>(s));
    return b;
}

}  // namespace wav_testing
